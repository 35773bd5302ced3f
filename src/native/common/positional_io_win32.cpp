// Positional I/O on Windows: file HANDLEs opened by UTF-16 path, type checks
// before a file is opened, ReadFile/WriteFile at an offset given in an
// OVERLAPPED record (a synchronous handle, so each call completes before it
// returns), and the system's error codes put in the words the POSIX build
// uses for the same failures, so that messages read alike on every system.
// A held folder is a directory HANDLE shared for reading and writing but not
// for deleting: while it is open, the folder cannot be renamed, moved or
// removed, so the paths of the files in it keep naming files in it.
#include <windows.h>

#include "positional_io.h"

namespace mts {
namespace {

// Win32 refuses paths of MAX_PATH (260) characters or more unless they are
// given whole, with the \\?\ prefix, which also turns off its own clean-up
// of "/", "." and "..": so the path is made absolute and cleaned first.
std::wstring widePath(const std::string& path) {
  std::wstring wide;
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (units <= 0) return wide;
  wide.resize(static_cast<size_t>(units));
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), units);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  const DWORD fullUnits = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (fullUnits == 0) return wide;
  std::wstring full(fullUnits, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), fullUnits, full.data(), nullptr);
  if (written == 0 || written >= fullUnits) return wide;
  full.resize(written);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.size() >= 2 && full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\?\\") != 0 &&
      full.compare(0, 4, L"\\\\.\\") != 0) {
    return L"\\\\?\\UNC" + full.substr(1);  // \\server\share -> \\?\UNC\server\share
  }
  return full;  // a device (\\.\NUL) or already prefixed
}

std::string utf8(const wchar_t* text, int units) {
  std::string out;
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  ::WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

// The failure's words: those of the POSIX build where the failure is the
// same, else the system's own message.
std::string reason(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return "Input/output error";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD units =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = units > 0 ? utf8(text, static_cast<int>(units)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(err) : message;
}

// A handle as the class holds it: CreateFileW's INVALID_HANDLE_VALUE is empty.
NativeFile held(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoFile : h; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ReadFile and WriteFile take a 32-bit count: larger ranges go in parts.
constexpr size_t kMaxTransferBytes = size_t{1} << 30;

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// What a non-regular open file is, by the kind of object its handle is.
const char* kindOf(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE: return "a FIFO";
    case FILE_TYPE_DISK: return nullptr;
    default: return "a device";
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoFile) ::CloseHandle(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ != kNoFile) ::CloseHandle(fd_);
}

int64_t systemPread(NativeFile fd, void* dst, size_t byteCount, uint64_t offset, std::string* why) {
  OVERLAPPED o = at(offset);
  DWORD got = 0;
  if (::ReadFile(fd, dst, static_cast<DWORD>(byteCount < kMaxTransferBytes ? byteCount : kMaxTransferBytes), &got,
                 &o)) {
    return got;
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_HANDLE_EOF) return 0;  // the offset lies at or past the end
  *why = reason(err);
  return -1;
}

int64_t systemPwrite(NativeFile fd, const void* src, size_t byteCount, uint64_t offset, std::string* why) {
  OVERLAPPED o = at(offset);
  DWORD done = 0;
  if (::WriteFile(fd, src, static_cast<DWORD>(byteCount < kMaxTransferBytes ? byteCount : kMaxTransferBytes), &done,
                  &o)) {
    return done;
  }
  *why = reason(::GetLastError());
  return -1;
}

Status openFolder(const std::string& path, const char* what, FileDescriptor* out) {
  const std::wstring wide = widePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failure(kCodeOpen, what + path + ": " + reason(::GetLastError()), path);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return failure(kCodeOpen, what + path + ": Not a directory", path);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; no FILE_SHARE_DELETE keeps it where it is.
  FileDescriptor fd(held(::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!fd) return failure(kCodeOpen, what + path + ": " + reason(::GetLastError()), path);
  *out = std::move(fd);
  return {};
}

Status openForReadingAt(NativeFile, const std::string&, const std::string& path, const char* what,
                        FileDescriptor* out, FoundAtPath* found) {
  return openForReading(path, what, out, found);
}

Status openForReading(const std::string& path, const char* what, FileDescriptor* out, FoundAtPath* found) {
  FoundAtPath ignored;
  if (found == nullptr) found = &ignored;
  const std::wstring wide = widePath(path);
  // A folder cannot be opened as a file at all, so it is named before. (A
  // device such as NUL may have no attributes; it is known once opened.)
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *found = FoundAtPath::kNotRegularFile;
    return failure(kCodeOpen, what + path + ": it is a folder, not a regular file", path);
  }
  FileDescriptor fd(held(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd) {
    const DWORD err = ::GetLastError();
    // Opened once more for no access at all, only to ask what it is.
    const FileDescriptor asked(held(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr)));
    *found = asked && kindOf(asked.get()) != nullptr ? FoundAtPath::kNotRegularFile
             : attributes != INVALID_FILE_ATTRIBUTES ? FoundAtPath::kRegularFile
                                                     : FoundAtPath::kNothing;
    return failure(kCodeOpen, what + path + ": " + reason(err), path);
  }
  if (const char* kind = kindOf(fd.get())) {
    *found = FoundAtPath::kNotRegularFile;
    return failure(kCodeOpen, what + path + ": it is " + kind + ", not a regular file", path);
  }
  *found = FoundAtPath::kRegularFile;
  *out = std::move(fd);
  return {};
}

Status openForWriting(const std::string& path, FileDescriptor* out) {
  const std::wstring wide = widePath(path);
  // As O_NOFOLLOW: a link is refused, not written through.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return failure(kCodeOpen, "Unable to open " + path + ": Too many levels of symbolic links", path);
  }
  FileDescriptor fd(held(::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!fd) return failure(kCodeOpen, "Unable to open " + path + ": " + reason(::GetLastError()), path);
  *out = std::move(fd);
  return {};
}

Status createExclusive(const std::string& path, FileDescriptor* out, const char* what) {
  // CREATE_NEW refuses any name that is taken; with FILE_FLAG_OPEN_REPARSE_POINT
  // a link counts as taken even when it points nowhere.
  FileDescriptor fd(held(::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!fd) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
      return existingFileRefusal(path);
    }
    return failure(kCodeOpen, what + path + ": " + reason(err), path);
  }
  *out = std::move(fd);
  return {};
}

Status createExclusiveIn(const HeldFolder& folder, const std::string& name, FileDescriptor* out, const char* what) {
  return createExclusive(folder.path + kPathSeparator + name, out, what);
}

Status reserveBytes(NativeFile, uint64_t, const std::string&, uint64_t) { return {}; }

bool pathExists(const std::string& path) {
  // GetFileAttributesW does not follow a link: a dangling one exists too.
  return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool existsIn(const HeldFolder& folder, const std::string& name) {
  return pathExists(folder.path + kPathSeparator + name);
}

bool removeFile(const std::string& path) { return ::DeleteFileW(widePath(path).c_str()) != 0; }

int64_t descriptorSize(NativeFile fd, std::string* why) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(fd, &size)) {
    *why = reason(::GetLastError());
    return -1;
  }
  return size.QuadPart;
}

void adviseWillNeed(NativeFile, uint64_t, uint64_t) {}

// Windows cannot say which parts of a file its cache holds.
bool systemInPageCache(NativeFile, uint64_t, uint64_t) { return false; }

void systemStartWriteBack(NativeFile, uint64_t, uint64_t) {}

bool onMemoryFileSystem(NativeFile) { return false; }

bool onSameDevice(NativeFile, NativeFile) { return false; }

Status closeDescriptor(FileDescriptor& fd, const std::string& path) {
  const NativeFile raw = fd.release();
  if (raw == kNoFile) return {};
  if (!::CloseHandle(raw)) {
    return failure(kCodeWrite, "Unable to close " + path + ": " + reason(::GetLastError()), path);
  }
  return {};
}

}  // namespace mts
