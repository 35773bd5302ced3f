// RAII for C stdio files and the error texts of file failures, shared by
// both add-ons. Nothing here throws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "status.h"

namespace mts {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// `what` and `path`, then the system's reason for `err` (an errno value).
std::string fileError(const char* what, const std::string& path, int err);

// Opens `path` with an stdio `mode` ("rb", "ab", ...).
File openFile(const std::string& path, const char* mode);

// Creates `path` for writing; refuses (EEXIST) a file that already exists.
File createNewFile(const std::string& path);

// Whether anything (file, folder, dangling link) exists at `path`.
bool pathExists(const std::string& path);

// Size in bytes of the file behind `f`, or -1.
int64_t fileSize(std::FILE* f);

// Writes all `size` bytes, naming `path` in the error.
Status writeAll(std::FILE* f, const void* data, size_t size, const std::string& path);

// Flushes and closes `f`, naming `path` in the error; `f` is empty afterwards.
Status closeFile(File& f, const std::string& path);

}  // namespace mts
