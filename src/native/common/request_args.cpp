// The checks shared by both add-ons' request checks.
#include "request_args.h"

#include "number_text.h"

namespace mts {

Status refuseInexact(const std::string& rule, const NumberArg& arg) {
  // Prints `given`, since NumberArg::inexact leaves `value` at its default 0.
  return failure(kCodeLimit, rule + " (got " + formatNumber(arg.given) + ")");
}

Status checkRange(const NumberArg& arg, const char* name, int64_t min, int64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  // Exactness is tested before the range: 8.7 arrives with `value` 0, which a range of 0 to 10
  // would otherwise accept.
  if (!arg.exact) return refuseInexact(std::string(name) + " must be an integer from " + range, arg);
  if (arg.value < min || arg.value > max) {
    return failure(kCodeLimit, std::string(name) + " must be " + range + " (got " + std::to_string(arg.value) + ")");
  }
  return {};
}

Status checkNotCut(const TextArg& arg, const char* name, size_t bufferBytes) {
  // Goes by the flag alone, as the text's own length no longer tells what was lost; `bufferBytes`
  // must be at least 1, or the subtraction below wraps.
  if (!arg.cut) return {};
  return failure(kCodeLimit, std::string(name) + " is longer than " + std::to_string(bufferBytes - 1) + " bytes");
}

Status checkListCount(const char* name, int32_t count, int32_t capacity, const char* unit) {
  // A list that exactly fills its table passes.
  if (count <= capacity) return {};
  return failure(kCodeLimit, std::string(name) + " must hold at most " + std::to_string(capacity) + " " + unit +
                                 " (got " + std::to_string(count) + ")");
}

Status checkNoNul(const std::string& path, const std::string& what) {
  if (path.find('\0') == std::string::npos) return {};
  std::string shown;
  // Both branches build a std::string so that the conditional has one type.
  for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return failure(kCodeLimit, what + " holds a NUL byte, which no path can hold: " + shown);
}

Status checkPathsNoNul(const std::string* table, int32_t count, const char* name) {
  // Stops at the first bad path; a count of 0 passes without touching `table`.
  for (int32_t k = 0; k < count; ++k) {
    Status status = checkNoNul(table[k], std::string(name) + " path " + std::to_string(k + 1));
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace mts
