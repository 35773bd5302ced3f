// The outcome of a step that can fail, shared by both add-ons. A failure
// carries the message the caller sees and, for the failures callers act on,
// a stable code (the JavaScript error's `code`) and the one file it concerns
// (its `path`), so that callers need not read them out of the message; the
// argument messages of the Node-API entry carry neither.
#pragma once

#include <string>

// The codes (kCodeExists, kCodeOpen, kCodeRead, kCodeWrite, kCodeLimit,
// kCodeCancelled) are written once, in src/shared/engine-facts.json.
#include "engine_facts.h"

namespace mts {

// An empty `error` is success; `code` is null for uncoded failures; `path`
// is the file (or folder) a failure concerns, as the call was given it and
// the message names it, and empty when it concerns none or several.
struct Status {
  std::string error;
  const char* code = nullptr;
  std::string path;
  bool ok() const { return error.empty(); }
};

inline Status failure(std::string message) { return Status{std::move(message), nullptr, {}}; }
inline Status failure(const char* code, std::string message) { return Status{std::move(message), code, {}}; }
inline Status failure(const char* code, std::string message, std::string path) {
  return Status{std::move(message), code, std::move(path)};
}

// The refusal of an output file that exists already: no engine call writes
// over a file it did not create (kCodeExists; callers know the text).
inline Status existingFileRefusal(const std::string& path) {
  return failure(kCodeExists, "Refusing to overwrite existing file " + path, path);
}

}  // namespace mts
