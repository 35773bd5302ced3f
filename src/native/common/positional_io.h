// Open files and positional reads and writes for the engine's workers: every
// worker reads and writes its own ranges at computed offsets, so no file
// position is shared between threads. Reads go through a replaceable function
// so that tests can make a read fail at a chosen offset. The system calls
// behind these declarations live in positional_io_posix.cpp (file
// descriptors, pread/pwrite) and positional_io_win32.cpp (HANDLEs, UTF-16
// paths, ReadFile/WriteFile at an offset); paths are UTF-8 on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "status.h"

namespace mts {

#ifdef _WIN32
using NativeFile = void*;  // a file HANDLE
constexpr NativeFile kNoFile = nullptr;
constexpr char kPathSeparator = '\\';
#else
using NativeFile = int;  // a file descriptor
constexpr NativeFile kNoFile = -1;
constexpr char kPathSeparator = '/';
#endif

// Owns one open file (a descriptor, or on Windows a HANDLE); kNoFile when empty.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(NativeFile fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  NativeFile get() const { return fd_; }
  explicit operator bool() const { return fd_ != kNoFile; }
  NativeFile release() {
    const NativeFile fd = fd_;
    fd_ = kNoFile;
    return fd;
  }

 private:
  NativeFile fd_ = kNoFile;
};

// What an open for reading found at its path, so that a caller can tell a
// file that is not there from something that is there but is no file.
enum class FoundAtPath {
  kRegularFile,     // opened; or a regular file that could not be (no permission)
  kNothing,         // no such file, or a path that cannot be followed to one
  kNotRegularFile,  // a folder, a FIFO, a socket or a device, links followed
};

// Opens `path` for reading. Refuses anything but a regular file (a FIFO, a
// device, a socket or a folder) before a byte is read, so that no read can
// block forever or run without end. Failures carry kCodeOpen; `what` starts
// the message, e.g. "Unable to open input file ". `found`, when given, says
// what is at the path, whether the open succeeded or not.
Status openForReading(const std::string& path, const char* what, FileDescriptor* out,
                      FoundAtPath* found = nullptr);

// The same for the file `name` in the folder held open as `folderFd`, so that
// files opened one after another all come from that one folder even if its
// path is given to another folder meanwhile; `path` names it in messages.
// (Windows opens no file relative to a folder handle; there the folder is
// held so that it cannot be renamed, moved or removed while it is open, and
// the file is opened by `path`, the folder's path and `name`.)
Status openForReadingAt(NativeFile folderFd, const std::string& name, const std::string& path, const char* what,
                        FileDescriptor* out, FoundAtPath* found = nullptr);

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
// is never opened but refused (existingFileRefusal in status.h). Other
// failures carry kCodeOpen; `what` starts their message.
Status createExclusive(const std::string& path, FileDescriptor* out, const char* what = "Unable to create ");

// The same for the file `name` in `folder`, named "<folder>/<name>" (the
// system's separator) in messages.
Status createExclusiveIn(const HeldFolder& folder, const std::string& name, FileDescriptor* out,
                         const char* what = "Unable to create ");

// Whether anything (file, folder, dangling link) exists at `path`: a call
// looks for every file it would create before it creates the first, so that
// a refused call leaves nothing behind.
bool pathExists(const std::string& path);
bool existsIn(const HeldFolder& folder, const std::string& name);

// Removes the file at `path`; false when it cannot be removed.
bool removeFile(const std::string& path);

// Reads up to `byteCount` bytes at `offset`, retrying short reads until the
// file ends; *gotBytes is what was read (fewer only at the end of the file).
// A failed read is an error (kCodeRead) naming `path` and the system's reason.
Status readAt(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path, size_t* gotBytes);

// Reads exactly `byteCount` bytes at `offset`: bytes a file held when it was
// opened and the job planned to read. A file that ends before them was
// shortened (or replaced) while it was read, and that is an error
// (kCodeRead) naming `path` and the byte where the data stopped, never
// silence.
Status readExactlyAt(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, const std::string& path);

// Writes all `byteCount` bytes at `offset` (kCodeWrite on failure, a full
// disk among them).
Status writeAt(NativeFile fd, const void* src, size_t byteCount, uint64_t offset, const std::string& path);

// Reserves `byteCount` bytes for the file (from `offset` on; on macOS at the
// file's physical end) so that a full disk is found before the first sample
// is written. File systems that cannot reserve are left to find it on write,
// and so is Windows: it reserves only a whole file's allocation, which one
// worker could set below what another has written meanwhile, and so cut the
// file short.
Status reserveBytes(NativeFile fd, uint64_t byteCount, const std::string& path, uint64_t offset = 0);

// Size of the file behind `fd`, or -1 with *reason set to the system's words.
int64_t descriptorSize(NativeFile fd, std::string* reason);

// Whether the file behind `fd` lies on a file system in memory (on Linux
// the statfs types of kLinuxMemoryFileSystemTypes, which lib/files/medium.js
// takes too; on macOS a tmpfs), where a reservation only slows the writes
// down and nothing is written out; false when that cannot be told.
bool onMemoryFileSystem(NativeFile fd);

// Whether the files behind `a` and `b` lie on one file system (the same
// st_dev), which is taken to mean one disk head for writing one and reading
// the other. Two partitions of one disk compare as different: writing
// behind there makes the head seek, which costs speed only. False when it
// cannot be told, and on Windows, which writes nothing behind.
bool onSameDevice(NativeFile a, NativeFile b);

// Asks the system to start reading [offset, offset + byteCount) of `fd`
// ahead of the reads that will want it. Only a hint: it changes no byte read,
// and does nothing where the system has no such request.
void adviseWillNeed(NativeFile fd, uint64_t offset, uint64_t byteCount);

// Whether the system's page cache holds every byte of [offset, offset +
// byteCount) of `fd`, so that reading it waits for no device (Linux:
// cachestat, from 6.5 on; older Linux kernels and macOS: mincore of a
// mapping of the range). False when a byte is not held, and wherever that
// cannot be asked (Windows has no such request; Linux answers mincore for a
// file's cache only to its owner or a writer). Calls go through a
// replaceable function, as reads do.
bool inPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount);

// Asks the system to start writing [offset, offset + byteCount) of `fd` out
// to its medium and returns without waiting for it (Linux:
// sync_file_range with SYNC_FILE_RANGE_WRITE), so that the device writes
// while the call still works instead of after it. Only a hint: it changes
// no byte and no rule of durability (a job's fdatasync and fsync stay), and
// does nothing where the system has no such request. macOS has none for a
// range of a file written by pwrite (its nearest is msync with MS_ASYNC on
// a mapping of the range); neither has Windows for a HANDLE written by
// WriteFile (FlushViewOfFile works on mapped views, FlushFileBuffers waits
// for the whole file). Calls go through a replaceable function, as reads do.
void startWriteBack(NativeFile fd, uint64_t offset, uint64_t byteCount);

// Closes `fd`, reporting a failed close (some file systems report a failed
// write only here).
Status closeDescriptor(FileDescriptor& fd, const std::string& path);

// Closes every file of [first, last), each of which holds its descriptor
// in the member `fd` and its name in `path`, all of them whatever fails;
// returns the first failure.
template <typename Iterator, typename File>
Status closeEvery(Iterator first, Iterator last, FileDescriptor File::*fd) {
  Status firstFailure;
  for (; first != last; ++first) {
    const Status closed = closeDescriptor((*first).*fd, (*first).path);
    if (firstFailure.ok()) firstFailure = closed;
  }
  return firstFailure;
}

// One positional read of at most `byteCount` bytes at `offset`: the bytes
// read (0 at the end of the file), or -1 with *reason set to the system's
// words for the failure. systemPread is the system's; readAt calls it
// through a function that tests replace to make a read fail; set it only
// while no call runs.
using PreadFunction = int64_t (*)(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason);
int64_t systemPread(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* reason);
void setPreadForTesting(PreadFunction fn);  // nullptr restores systemPread

// The system's look into its page cache (what inPageCache calls unless a
// test has set another function); set it only while no call runs.
using InPageCacheFunction = bool (*)(NativeFile fd, uint64_t offset, uint64_t byteCount);
bool systemInPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount);
#if !defined(_WIN32)
// The same asked through mincore of a read-only mapping of the range: what
// systemInPageCache asks where cachestat is missing.
bool mappedInPageCache(NativeFile fd, uint64_t offset, uint64_t byteCount);
#endif
void setInPageCacheForTesting(InPageCacheFunction fn);  // nullptr restores systemInPageCache

// The system's start of a write-out (what startWriteBack calls unless a
// test has set another function, e.g. one that records the ranges); set it
// only while no call runs.
using WriteBackFunction = void (*)(NativeFile fd, uint64_t offset, uint64_t byteCount);
void systemStartWriteBack(NativeFile fd, uint64_t offset, uint64_t byteCount);
void setWriteBackForTesting(WriteBackFunction fn);  // nullptr restores systemStartWriteBack

// One positional write of at most `byteCount` bytes at `offset`: the bytes
// written, or -1 with *reason set.
int64_t systemPwrite(NativeFile fd, const void* src, size_t byteCount, uint64_t offset, std::string* reason);

}  // namespace mts
