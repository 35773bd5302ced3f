// The arguments of a call as the Node-API entry read them, before any check:
// numbers as JavaScript gave them and texts with a flag telling that they
// were cut to their buffer. Both add-ons' request checks take these plain
// records, so that the checks run, and are tested and fuzzed, without a
// Node host; only napi_args.h fills them from JavaScript values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "status.h"

namespace mts {

// A text argument as read from JavaScript; `cut` tells that it was longer
// than its buffer holds (a cut list would silently lose its last entries,
// so the request checks refuse it).
struct TextArg {
  std::string text;
  bool cut = false;
};

// A numeric argument as given. A JavaScript number that is not an integer
// within 32 bits (8.7, NaN, 2^32 + 8) is kept as `given` with exact = false,
// for the request check to refuse in its own words; an argument that was
// not a number at all keeps the default 0, exact (its argument error is
// already pending, and the entry refuses the call).
struct NumberArg {
  // Not explicit: an exact integer stands for itself (args.threads = 8).
  NumberArg(int32_t v = 0) : value(v), given(v) {}
  static NumberArg inexact(double number) {
    NumberArg n;
    n.exact = false;
    n.given = number;
    return n;
  }
  int32_t value = 0;
  bool exact = true;
  double given = 0;
};

// Bytes of a text argument, as the list readers take their length.
inline int32_t textLength(const TextArg& arg) { return static_cast<int32_t>(arg.text.size()); }

// A refusal of a request that breaks a limit.
inline Status limitFailure(std::string message) { return failure(kCodeLimit, std::move(message)); }

// The checks every argument of either add-on gets, each refusal with
// kCodeLimit and in the words the callers' tests read.

// "<rule> (got <number as given>)": a number that is not an exact integer,
// e.g. rule "threads must be an integer from 1 to 64".
Status refuseInexact(const std::string& rule, const NumberArg& arg);

// A number within [min, max]: one that is not an exact integer is refused
// as "<name> must be an integer from <min> to <max> (got 8.7)", one out of
// range as "<name> must be <min> to <max> (got 0)".
Status checkRange(const NumberArg& arg, const char* name, int64_t min, int64_t max);

// A text that was not cut: "<name> is longer than <bufferBytes - 1> bytes",
// the most a buffer of bufferBytes holds beside its terminating zero.
Status checkNotCut(const TextArg& arg, const char* name, size_t bufferBytes);

// A list of `count` entries in a table of `capacity`: "<name> must hold at
// most <capacity> <unit> (got <count>)", unit "paths" or "values".
Status checkListCount(const char* name, int32_t count, int32_t capacity, const char* unit);

// A path with no NUL byte: the system would end the path at the first one
// and so open or create another file. `what` names the path in the refusal,
// e.g. "in_files path 2": "<what> holds a NUL byte, which no path can hold:
// a\0b" (the NUL shown as \0).
Status checkNoNul(const std::string& path, const std::string& what);

// The paths table[0..count) of a path list argument, each without a NUL
// byte; the refusal names the argument and the path's place from 1.
Status checkPathsNoNul(const std::string* table, int32_t count, const char* name);

}  // namespace mts
