// The outcome of a step that can fail, shared by both add-ons. A failure
// carries the message the caller sees and, for the failures callers act on,
// a stable code (the JavaScript error's `code`); the argument messages of the
// Node-API entry carry none.
#pragma once

#include <string>

namespace mts {

// Codes of the engine's errors, as JavaScript sees them in `err.code`.
constexpr const char* kCodeExists = "ERR_MTS_EXISTS";        // an output file is already there
constexpr const char* kCodeOpen = "ERR_MTS_OPEN";            // a file cannot be opened or is not a regular file
constexpr const char* kCodeRead = "ERR_MTS_READ";            // a read or seek failed
constexpr const char* kCodeWrite = "ERR_MTS_WRITE";          // a write, reservation or close failed
constexpr const char* kCodeLimit = "ERR_MTS_LIMIT";          // an argument breaks a limit
constexpr const char* kCodeCancelled = "ERR_MTS_CANCELLED";  // the caller asked the call to stop

// An empty `error` is success; `code` is null for uncoded failures.
struct Status {
  std::string error;
  const char* code = nullptr;
  bool ok() const { return error.empty(); }
};

inline Status failure(std::string message) { return Status{std::move(message), nullptr}; }
inline Status failure(const char* code, std::string message) { return Status{std::move(message), code}; }

}  // namespace mts
