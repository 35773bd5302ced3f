// The outcome of a step that can fail, shared by both add-ons. A failure
// carries the message the caller sees and, for the failures callers act on,
// a stable code (the JavaScript error's `code`); the argument messages of the
// Node-API entry carry none.
#pragma once

#include <string>

// The codes (kCodeExists, kCodeOpen, kCodeRead, kCodeWrite, kCodeLimit,
// kCodeCancelled) are written once, in src/shared/engine-facts.json.
#include "engine_facts.h"

namespace mts {

// An empty `error` is success; `code` is null for uncoded failures.
struct Status {
  std::string error;
  const char* code = nullptr;
  bool ok() const { return error.empty(); }
};

inline Status failure(std::string message) { return Status{std::move(message), nullptr}; }
inline Status failure(const char* code, std::string message) { return Status{std::move(message), code}; }

// The refusal of an output file that exists already: no engine call writes
// over a file it did not create (kCodeExists; callers know the text).
inline Status existingFileRefusal(const std::string& path) {
  return failure(kCodeExists, "Refusing to overwrite existing file " + path);
}

}  // namespace mts
