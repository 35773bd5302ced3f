// An LD_PRELOAD library for the kill-point tests: it counts the calls that
// change the file system under one folder, and at the N-th of them kills the
// process (before or after the call), fails the call with an errno (or it
// and every counted call after it, as a disk that has died), or pauses
// until the test lets it go on. It can also make every hard link under
// the folder fail with EPERM, as on FAT and exFAT cards.
//
// Counted calls: open/open64/openat/openat64/creat (and their _2 forms) with
// a write flag (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC); write, pwrite, writev,
// pwritev (and 64/2 forms), ftruncate, fsync, fdatasync, fallocate on a file
// descriptor opened under the folder (with any flags: folders are opened
// read-only to be fsynced); truncate, rename(at,at2), link(at), unlink(at),
// remove, mkdir(at), rmdir, symlink(at) on a path under the folder. Node's
// libuv calls all of these through glibc (from its thread pool for
// asynchronous calls); its direct syscall() uses (statx, getrandom,
// io_uring setup) change no file, and the tests turn io_uring off
// (UV_USE_IO_URING=0). strace of build, extract, repair and undo runs shows
// the same changing calls under the folder as this count, and no
// copy_file_range, sendfile or io_uring_enter. A descriptor is followed from
// its open to its close (folders opened to be fsynced or to create files in
// them by name with openat included), and checked by device and inode at
// each use; dup'ed descriptors are not followed.
//
// Environment:
//   FSF_ROOT      the folder (absolute); calls elsewhere are not counted
//   FSF_MODE      count | kill-before | kill-after | errno | errno-from | pause
//                 (default count)
//   FSF_AT        the counted call to act on, from 1
//   FSF_ERRNO     EIO or ENOSPC (or a number), for the errno modes
//   FSF_NOLINK    1: link/linkat under the folder fail with EPERM (not counted)
//   FSF_LOG       a file that gets one line per counted call, and "total N" at exit
//   FSF_PAUSE_FDS "W,R": in pause mode, call FSF_AT writes its number to fd W,
//                 then waits until one byte can be read from fd R
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum mode { MODE_COUNT, MODE_KILL_BEFORE, MODE_KILL_AFTER, MODE_ERRNO, MODE_ERRNO_FROM, MODE_PAUSE };

#define MAX_TRACKED_FDS 4096

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static char root[PATH_MAX];
static size_t rootLength;
static enum mode mode = MODE_COUNT;
static long actAt;
static int failErrno = EIO;
static int noLinks;
static int logFd = -1;
static int pauseWriteFd = -1;
static int pauseReadFd = -1;
static long counted;
// The path each tracked descriptor was opened with (NULL when untracked) and
// the file it was opened on: libuv closes descriptors with syscall(SYS_close),
// which this library does not see, so a number may since have been reused
// for another file, a pipe or an eventfd.
struct tracked {
  char* path;
  dev_t dev;
  ino_t ino;
};
static struct tracked fdPaths[MAX_TRACKED_FDS];

static void* realFunction(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == NULL) {
    static const char msg[] = "fs_fault_shim: a libc function is missing\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    abort();
  }
  return f;
}

#define REAL(ret, name, ...)                                       \
  static ret (*real_##name)(__VA_ARGS__);                          \
  if (real_##name == NULL) real_##name = (ret(*)(__VA_ARGS__))realFunction(#name)

static ssize_t rawWrite(int fd, const void* buf, size_t n) {
  static ssize_t (*w)(int, const void*, size_t);
  if (w == NULL) w = (ssize_t(*)(int, const void*, size_t))realFunction("write");
  return w(fd, buf, n);
}

static void writeAll(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t done = rawWrite(fd, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    n -= (size_t)done;
  }
}

static void writeTotal(void) {
  if (logFd < 0) return;
  char line[64];
  snprintf(line, sizeof line, "total %ld\n", counted);
  writeAll(logFd, line);
}

static void setup(void) {
  const char* r = getenv("FSF_ROOT");
  if (r != NULL && r[0] == '/' && strlen(r) < sizeof root) {
    strcpy(root, r);
    rootLength = strlen(root);
    while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = '\0';
  }
  const char* m = getenv("FSF_MODE");
  if (m != NULL) {
    if (strcmp(m, "kill-before") == 0) mode = MODE_KILL_BEFORE;
    else if (strcmp(m, "kill-after") == 0) mode = MODE_KILL_AFTER;
    else if (strcmp(m, "errno") == 0) mode = MODE_ERRNO;
    else if (strcmp(m, "errno-from") == 0) mode = MODE_ERRNO_FROM;
    else if (strcmp(m, "pause") == 0) mode = MODE_PAUSE;
  }
  const char* at = getenv("FSF_AT");
  if (at != NULL) actAt = strtol(at, NULL, 10);
  const char* e = getenv("FSF_ERRNO");
  if (e != NULL) {
    if (strcmp(e, "EIO") == 0) failErrno = EIO;
    else if (strcmp(e, "ENOSPC") == 0) failErrno = ENOSPC;
    else failErrno = (int)strtol(e, NULL, 10);
  }
  const char* nl = getenv("FSF_NOLINK");
  noLinks = nl != NULL && strcmp(nl, "1") == 0;
  const char* pf = getenv("FSF_PAUSE_FDS");
  if (pf != NULL && sscanf(pf, "%d,%d", &pauseWriteFd, &pauseReadFd) != 2) pauseWriteFd = pauseReadFd = -1;
  const char* log = getenv("FSF_LOG");
  if (log != NULL && log[0] != '\0') {
    REAL(int, open, const char*, int, ...);
    logFd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd >= 0 && atexit(writeTotal) != 0) logFd = -1;
  }
}

static void init(void) {
  if (pthread_once(&once, setup) != 0) abort();
}

/** Writes into `out` the absolute form of `path` as seen from `dirfd`; 0 when it cannot be known. */
static int absolutePath(int dirfd, const char* path, char out[PATH_MAX]) {
  if (path == NULL) return 0;
  if (path[0] == '/') return snprintf(out, PATH_MAX, "%s", path) < PATH_MAX;
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) return 0;
    return snprintf(out, PATH_MAX, "%s/%s", cwd, path) < PATH_MAX;
  }
  int known = 0;
  if (pthread_mutex_lock(&lock) != 0) abort();
  struct stat st;
  if (dirfd >= 0 && dirfd < MAX_TRACKED_FDS && fdPaths[dirfd].path != NULL && fstat(dirfd, &st) == 0 &&
      st.st_dev == fdPaths[dirfd].dev && st.st_ino == fdPaths[dirfd].ino) {
    known = snprintf(out, PATH_MAX, "%s/%s", fdPaths[dirfd].path, path) < PATH_MAX;
  }
  if (pthread_mutex_unlock(&lock) != 0) abort();
  return known;
}

static int underRoot(const char* abs) {
  if (rootLength == 0) return 0;
  return strncmp(abs, root, rootLength) == 0 && (abs[rootLength] == '/' || abs[rootLength] == '\0');
}

/** Whether `path` (from `dirfd`) is under the root; its absolute form in `out`. */
static int pathUnderRoot(int dirfd, const char* path, char out[PATH_MAX]) {
  init();
  return absolutePath(dirfd, path, out) && underRoot(out);
}

static void untrackLocked(int fd) {
  free(fdPaths[fd].path);
  fdPaths[fd].path = NULL;
}

/**
 * The path a descriptor was opened with, copied into `out`; 0 when it is
 * not tracked, or refers to another file by now (then it is forgotten).
 */
static int trackedFd(int fd, char out[PATH_MAX]) {
  init();
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return 0;
  struct stat st;
  int isOpen = fstat(fd, &st) == 0;
  int known = 0;
  if (pthread_mutex_lock(&lock) != 0) abort();
  if (fdPaths[fd].path != NULL) {
    if (isOpen && st.st_dev == fdPaths[fd].dev && st.st_ino == fdPaths[fd].ino) {
      snprintf(out, PATH_MAX, "%s", fdPaths[fd].path);
      known = 1;
    } else {
      untrackLocked(fd);
    }
  }
  if (pthread_mutex_unlock(&lock) != 0) abort();
  return known;
}

/** Follows `fd` as `abs` (NULL: not followed). */
static void track(int fd, const char* abs) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return;
  struct stat st;
  char* copy = NULL;
  if (abs != NULL && fstat(fd, &st) == 0) copy = strdup(abs);
  if (pthread_mutex_lock(&lock) != 0) abort();
  untrackLocked(fd);
  if (copy != NULL) {
    fdPaths[fd].path = copy;
    fdPaths[fd].dev = st.st_dev;
    fdPaths[fd].ino = st.st_ino;
  }
  if (pthread_mutex_unlock(&lock) != 0) abort();
}

static void untrack(int fd) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return;
  if (pthread_mutex_lock(&lock) != 0) abort();
  untrackLocked(fd);
  if (pthread_mutex_unlock(&lock) != 0) abort();
}

static void killNow(void) {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

/** What a counted call does: go on, go on and then be killed, or fail. */
enum action { GO, GO_THEN_KILL, FAIL };

/**
 * Counts one call (`op` on `a`, and `b` for two-path calls): logs it, and
 * acts when it is the chosen one. Kills before the call here.
 */
static enum action countCall(const char* op, const char* a, const char* b) {
  if (pthread_mutex_lock(&lock) != 0) abort();
  long k = ++counted;
  if (logFd >= 0) {
    char line[3 * PATH_MAX];
    snprintf(line, sizeof line, "%ld\t%s\t%s%s%s\n", k, op, a, b ? "\t" : "", b ? b : "");
    writeAll(logFd, line);
  }
  enum action act = GO;
  if (mode == MODE_ERRNO_FROM && actAt > 0 && k >= actAt) {
    act = FAIL;
  } else if (k == actAt) {
    switch (mode) {
      case MODE_KILL_BEFORE:
        killNow();
        break;
      case MODE_KILL_AFTER:
        act = GO_THEN_KILL;
        break;
      case MODE_ERRNO:
        act = FAIL;
        break;
      case MODE_PAUSE:
        if (pauseWriteFd >= 0 && pauseReadFd >= 0) {
          char note[32];
          snprintf(note, sizeof note, "%ld\n", k);
          writeAll(pauseWriteFd, note);
          char c;
          ssize_t got;
          do {
            got = read(pauseReadFd, &c, 1);
          } while (got < 0 && errno == EINTR);
        }
        break;
      case MODE_ERRNO_FROM:
      case MODE_COUNT:
        break;
    }
  }
  if (pthread_mutex_unlock(&lock) != 0) abort();
  return act;
}

// A counted call on a path: `call` is evaluated only when the call goes on.
#define COUNTED(type, op, a, b, call)        \
  do {                                       \
    enum action act_ = countCall(op, a, b);  \
    if (act_ == FAIL) {                      \
      errno = failErrno;                     \
      return (type)-1;                       \
    }                                        \
    type result_ = (call);                   \
    int saved_ = errno;                      \
    if (act_ == GO_THEN_KILL) killNow();     \
    errno = saved_;                          \
    return result_;                          \
  } while (0)

static int writesFile(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

static int modeArgumentNeeded(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/** One open of any kind: counted when it may write, tracked when under the root. */
static int openCommon(const char* name, int (*real)(int, const char*, int, mode_t), int dirfd, const char* path,
                      int flags, mode_t m) {
  char abs[PATH_MAX];
  if (!pathUnderRoot(dirfd, path, abs)) {
    int fd = real(dirfd, path, flags, m);
    int saved = errno;
    if (fd >= 0) track(fd, NULL);
    errno = saved;
    return fd;
  }
  enum action act = writesFile(flags) ? countCall(name, abs, NULL) : GO;
  if (act == FAIL) {
    errno = failErrno;
    return -1;
  }
  int fd = real(dirfd, path, flags, m);
  int saved = errno;
  if (fd >= 0) track(fd, abs);
  if (act == GO_THEN_KILL) killNow();
  errno = saved;
  return fd;
}

static int callOpenat(int dirfd, const char* path, int flags, mode_t m) {
  REAL(int, openat, int, const char*, int, ...);
  return real_openat(dirfd, path, flags, m);
}

static int callOpen(int dirfd, const char* path, int flags, mode_t m) {
  (void)dirfd;
  REAL(int, open, const char*, int, ...);
  return real_open(path, flags, m);
}

static int callOpen64(int dirfd, const char* path, int flags, mode_t m) {
  (void)dirfd;
  REAL(int, open64, const char*, int, ...);
  return real_open64(path, flags, m);
}

static int callOpenat64(int dirfd, const char* path, int flags, mode_t m) {
  REAL(int, openat64, int, const char*, int, ...);
  return real_openat64(dirfd, path, flags, m);
}

#define MODE_ARG(flags, m)           \
  mode_t m = 0;                      \
  if (modeArgumentNeeded(flags)) {   \
    va_list ap;                      \
    va_start(ap, flags);             \
    m = (mode_t)va_arg(ap, int);     \
    va_end(ap);                      \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags, m);
  return openCommon("open", callOpen, AT_FDCWD, path, flags, m);
}

int open64(const char* path, int flags, ...) {
  MODE_ARG(flags, m);
  return openCommon("open", callOpen64, AT_FDCWD, path, flags, m);
}

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, m);
  return openCommon("open", callOpenat, dirfd, path, flags, m);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags, m);
  return openCommon("open", callOpenat64, dirfd, path, flags, m);
}

int __open_2(const char* path, int flags) { return openCommon("open", callOpen, AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return openCommon("open", callOpen64, AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return openCommon("open", callOpenat, dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char* path, int flags) {
  return openCommon("open", callOpenat64, dirfd, path, flags, 0);
}

int creat(const char* path, mode_t m) {
  return openCommon("open", callOpen, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, m);
}

int creat64(const char* path, mode_t m) {
  return openCommon("open", callOpen64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, m);
}

int close(int fd) {
  REAL(int, close, int);
  init();
  untrack(fd);
  return real_close(fd);
}

// Calls on a descriptor: counted only when it was opened under the root.
#define FD_CALL(type, name, fd, call)                  \
  do {                                                 \
    char where_[PATH_MAX];                             \
    if (!trackedFd(fd, where_)) return (call);         \
    COUNTED(type, name, where_, NULL, call);           \
  } while (0)

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(ssize_t, write, int, const void*, size_t);
  FD_CALL(ssize_t, "write", fd, real_write(fd, buf, n));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  REAL(ssize_t, pwrite, int, const void*, size_t, off_t);
  FD_CALL(ssize_t, "pwrite", fd, real_pwrite(fd, buf, n, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t);
  FD_CALL(ssize_t, "pwrite", fd, real_pwrite64(fd, buf, n, offset));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(ssize_t, writev, int, const struct iovec*, int);
  FD_CALL(ssize_t, "writev", fd, real_writev(fd, iov, count));
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  REAL(ssize_t, pwritev, int, const struct iovec*, int, off_t);
  FD_CALL(ssize_t, "pwritev", fd, real_pwritev(fd, iov, count, offset));
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
  REAL(ssize_t, pwritev64, int, const struct iovec*, int, off64_t);
  FD_CALL(ssize_t, "pwritev", fd, real_pwritev64(fd, iov, count, offset));
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
  REAL(ssize_t, pwritev2, int, const struct iovec*, int, off_t, int);
  FD_CALL(ssize_t, "pwritev", fd, real_pwritev2(fd, iov, count, offset, flags));
}

int ftruncate(int fd, off_t length) {
  REAL(int, ftruncate, int, off_t);
  FD_CALL(int, "ftruncate", fd, real_ftruncate(fd, length));
}

int ftruncate64(int fd, off64_t length) {
  REAL(int, ftruncate64, int, off64_t);
  FD_CALL(int, "ftruncate", fd, real_ftruncate64(fd, length));
}

int fsync(int fd) {
  REAL(int, fsync, int);
  FD_CALL(int, "fsync", fd, real_fsync(fd));
}

int fdatasync(int fd) {
  REAL(int, fdatasync, int);
  FD_CALL(int, "fdatasync", fd, real_fdatasync(fd));
}

int fallocate(int fd, int flags, off_t offset, off_t length) {
  REAL(int, fallocate, int, int, off_t, off_t);
  FD_CALL(int, "fallocate", fd, real_fallocate(fd, flags, offset, length));
}

int fallocate64(int fd, int flags, off64_t offset, off64_t length) {
  REAL(int, fallocate64, int, int, off64_t, off64_t);
  FD_CALL(int, "fallocate", fd, real_fallocate64(fd, flags, offset, length));
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  REAL(int, posix_fallocate, int, off_t, off_t);
  char where[PATH_MAX];
  if (!trackedFd(fd, where)) return real_posix_fallocate(fd, offset, length);
  // posix_fallocate returns the error instead of setting errno.
  enum action act = countCall("fallocate", where, NULL);
  if (act == FAIL) return failErrno;
  int result = real_posix_fallocate(fd, offset, length);
  if (act == GO_THEN_KILL) killNow();
  return result;
}

// Calls on one path.
#define PATH_CALL(type, name, dirfd, p, call)                        \
  do {                                                               \
    char abs_[PATH_MAX];                                             \
    if (!pathUnderRoot(dirfd, p, abs_)) return (call);               \
    COUNTED(type, name, abs_, NULL, call);                           \
  } while (0)

// Calls on two paths: counted when either is under the root.
#define TWO_PATH_CALL(type, name, dirfd1, p1, dirfd2, p2, call)                    \
  do {                                                                             \
    char abs1_[PATH_MAX], abs2_[PATH_MAX];                                         \
    int in1_ = pathUnderRoot(dirfd1, p1, abs1_);                                   \
    int in2_ = pathUnderRoot(dirfd2, p2, abs2_);                                   \
    if (!in1_ && !in2_) return (call);                                             \
    COUNTED(type, name, in1_ ? abs1_ : p1, in2_ ? abs2_ : p2, call);               \
  } while (0)

// Hard links under the root fail when FSF_NOLINK is set, and are not counted.
#define NO_LINKS_HERE(dirfd1, p1, dirfd2, p2)                                      \
  do {                                                                             \
    char a1_[PATH_MAX], a2_[PATH_MAX];                                             \
    if (noLinks && (pathUnderRoot(dirfd1, p1, a1_) || pathUnderRoot(dirfd2, p2, a2_))) { \
      errno = EPERM;                                                               \
      return -1;                                                                   \
    }                                                                              \
  } while (0)

int truncate(const char* p, off_t length) {
  REAL(int, truncate, const char*, off_t);
  PATH_CALL(int, "truncate", AT_FDCWD, p, real_truncate(p, length));
}

int truncate64(const char* p, off64_t length) {
  REAL(int, truncate64, const char*, off64_t);
  PATH_CALL(int, "truncate", AT_FDCWD, p, real_truncate64(p, length));
}

int unlink(const char* p) {
  REAL(int, unlink, const char*);
  PATH_CALL(int, "unlink", AT_FDCWD, p, real_unlink(p));
}

int unlinkat(int dirfd, const char* p, int flags) {
  REAL(int, unlinkat, int, const char*, int);
  PATH_CALL(int, (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, p, real_unlinkat(dirfd, p, flags));
}

int remove(const char* p) {
  REAL(int, remove, const char*);
  PATH_CALL(int, "remove", AT_FDCWD, p, real_remove(p));
}

int rmdir(const char* p) {
  REAL(int, rmdir, const char*);
  PATH_CALL(int, "rmdir", AT_FDCWD, p, real_rmdir(p));
}

int mkdir(const char* p, mode_t m) {
  REAL(int, mkdir, const char*, mode_t);
  PATH_CALL(int, "mkdir", AT_FDCWD, p, real_mkdir(p, m));
}

int mkdirat(int dirfd, const char* p, mode_t m) {
  REAL(int, mkdirat, int, const char*, mode_t);
  PATH_CALL(int, "mkdir", dirfd, p, real_mkdirat(dirfd, p, m));
}

int rename(const char* from, const char* to) {
  REAL(int, rename, const char*, const char*);
  TWO_PATH_CALL(int, "rename", AT_FDCWD, from, AT_FDCWD, to, real_rename(from, to));
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(int, renameat, int, const char*, int, const char*);
  TWO_PATH_CALL(int, "rename", fromfd, from, tofd, to, real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  REAL(int, renameat2, int, const char*, int, const char*, unsigned int);
  TWO_PATH_CALL(int, "rename", fromfd, from, tofd, to, real_renameat2(fromfd, from, tofd, to, flags));
}

int link(const char* from, const char* to) {
  REAL(int, link, const char*, const char*);
  NO_LINKS_HERE(AT_FDCWD, from, AT_FDCWD, to);
  TWO_PATH_CALL(int, "link", AT_FDCWD, from, AT_FDCWD, to, real_link(from, to));
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(int, linkat, int, const char*, int, const char*, int);
  NO_LINKS_HERE(fromfd, from, tofd, to);
  TWO_PATH_CALL(int, "link", fromfd, from, tofd, to, real_linkat(fromfd, from, tofd, to, flags));
}

int symlink(const char* target, const char* p) {
  REAL(int, symlink, const char*, const char*);
  PATH_CALL(int, "symlink", AT_FDCWD, p, real_symlink(target, p));
}

int symlinkat(const char* target, int dirfd, const char* p) {
  REAL(int, symlinkat, const char*, int, const char*);
  PATH_CALL(int, "symlink", dirfd, p, real_symlinkat(target, dirfd, p));
}
