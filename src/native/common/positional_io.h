// File descriptors and positional reads and writes for the engine's workers:
// every worker reads and writes its own ranges with pread/pwrite at computed
// offsets, so no file position is shared between threads. Reads go through a
// replaceable function so that tests can make a read fail at a chosen offset.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "status.h"

namespace mts {

// Owns one open file descriptor; -1 when empty.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` for reading. Refuses anything but a regular file (a FIFO, a
// device, a socket or a folder) before a byte is read, so that no read can
// block forever or run without end. Failures carry kCodeOpen; `what` starts
// the message, e.g. "Unable to open input file ".
Status openForReading(const std::string& path, const char* what, FileDescriptor* out);

// The same for the file `name` in the folder held open as `folderFd`, so that
// files opened one after another all come from that one folder even if its
// path is given to another folder meanwhile; `path` names it in messages.
Status openForReadingAt(int folderFd, const std::string& name, const std::string& path, const char* what,
                        FileDescriptor* out);

// Opens the folder `path` for openForReadingAt and createExclusiveIn
// (kCodeOpen on failure, with `what` starting the message).
Status openFolder(const std::string& path, const char* what, FileDescriptor* out);

// A folder a call holds open while it opens or creates the files in it, so
// that its path is looked up once, at the start, and every file of the call
// is in that one folder even if the path is given to another meanwhile.
struct HeldFolder {
  std::string path;
  FileDescriptor fd;  // empty when not open
};

// Opens an existing file of this call's for writing at offsets (no append,
// no truncation).
Status openForWriting(const std::string& path, FileDescriptor* out);

// Creates `path` for writing; an existing file or link, even a dangling one,
// is never opened but refused with kCodeExists and "Refusing to overwrite
// existing file <path>". Other failures carry kCodeOpen; `what` starts their
// message.
Status createExclusive(const std::string& path, FileDescriptor* out, const char* what = "Unable to create ");

// The same for the file `name` in `folder`, named "<folder>/<name>" in
// messages.
Status createExclusiveIn(const HeldFolder& folder, const std::string& name, FileDescriptor* out,
                         const char* what = "Unable to create ");

// Whether anything (file, folder, dangling link) exists at `path`: a call
// looks for every file it would create before it creates the first, so that
// a refused call leaves nothing behind.
bool pathExists(const std::string& path);
bool existsIn(const HeldFolder& folder, const std::string& name);

// Reads up to `byteCount` bytes at `offset`, retrying short reads until the
// file ends; *gotBytes is what was read (fewer only at the end of the file).
// A failed read is an error (kCodeRead) naming `path` and the system's reason.
Status readAt(int fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path, size_t* gotBytes);

// Reads exactly `byteCount` bytes at `offset`: bytes a file held when it was
// opened and the job planned to read. A file that ends before them was
// shortened (or replaced) while it was read, and that is an error
// (kCodeRead) naming `path` and the byte where the data stopped, never
// silence.
Status readExactlyAt(int fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path);

// Writes all `byteCount` bytes at `offset` (kCodeWrite on failure, a full
// disk among them).
Status writeAt(int fd, const void* src, size_t byteCount, uint64_t offset, const std::string& path);

// Reserves `byteCount` bytes for the file (from `offset` on; on macOS at the
// file's physical end) so that a full disk is found before the first sample
// is written. File systems that cannot reserve are left to find it on write.
Status reserveBytes(int fd, uint64_t byteCount, const std::string& path, uint64_t offset = 0);

// Whether the file behind `fd` lies on a file system in memory (tmpfs);
// false when that cannot be told.
bool onMemoryFileSystem(int fd);

// Size of the file behind `fd`, or -1.
int64_t descriptorSize(int fd);

// Closes `fd`, reporting a failed close (some file systems report a failed
// write only here).
Status closeDescriptor(FileDescriptor& fd, const std::string& path);

// The read function behind readAt. Tests replace it to make a read fail;
// set it only while no call runs.
using PreadFunction = ssize_t (*)(int fd, void* dst, size_t byteCount, off_t offset);
void setPreadForTesting(PreadFunction fn);  // nullptr restores pread

}  // namespace mts
