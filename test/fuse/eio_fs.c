// A read-only mirror of one folder that fails like a dying card: reads of
// one chosen file return EIO from a chosen byte offset on. Used by the tests
// to check that a read failure reaches the user as an error.
//
//   eio_fs <backing folder> <failing file name> <fail offset> <mount point> [FUSE options]
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

static const char* backing;
static const char* failingName;
static off_t failOffset;

static void backingPath(char out[PATH_MAX], const char* path) { snprintf(out, PATH_MAX, "%s%s", backing, path); }

static int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  char p[PATH_MAX];
  backingPath(p, path);
  return lstat(p, st) == 0 ? 0 : -errno;
}

static int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                     enum fuse_readdir_flags flags) {
  (void)offset, (void)fi, (void)flags;
  char p[PATH_MAX];
  backingPath(p, path);
  DIR* dir = opendir(p);
  if (dir == NULL) return -errno;
  for (struct dirent* e = readdir(dir); e != NULL; e = readdir(dir)) fill(buf, e->d_name, NULL, 0, 0);
  closedir(dir);
  return 0;
}

static int fsOpen(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char p[PATH_MAX];
  backingPath(p, path);
  int fd = open(p, O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;  // every read reaches this file system, none is served from the page cache
  return 0;
}

static int fsRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  if (strcmp(name, failingName) == 0 && offset + (off_t)size > failOffset) {
    if (offset >= failOffset) return -EIO;
    size = (size_t)(failOffset - offset);  // the good part first; the next read fails
  }
  ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fsRelease(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static const struct fuse_operations operations = {
    .getattr = fsGetattr, .readdir = fsReaddir, .open = fsOpen, .read = fsRead, .release = fsRelease,
};

int main(int argc, char* argv[]) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <backing folder> <failing file name> <fail offset> <mount point> [FUSE options]\n", argv[0]);
    return 2;
  }
  backing = realpath(argv[1], NULL);
  failingName = argv[2];
  failOffset = (off_t)strtoll(argv[3], NULL, 10);
  if (backing == NULL) {
    perror(argv[1]);
    return 2;
  }
  // FUSE gets the program name, the mount point and the options.
  argv[3] = argv[0];
  return fuse_main(argc - 3, argv + 3, &operations, NULL);
}
