// Node-API helpers: argument reads, error raising, function registration.
#include "napi_args.h"

#include <cmath>
#include <vector>

namespace mts {

// Turns JavaScript call arguments into native values and native failures into JavaScript
// exceptions. An entry fetches its argument slots, then passes each to a reader; a reader that
// returns false has already left an exception pending, so the entry should simply return. All
// raising passes through a pending check, which keeps the first error and counts a failed query as
// pending. Errors with a code or paths are built as objects and fall back to the plain message if
// a step fails.
bool isExceptionPending(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return true;
  return pending;
}

void raiseError(napi_env env, const std::string& message) {
  if (isExceptionPending(env)) return;
  // Nothing more can be done for a call whose error cannot be raised.
  if (napi_throw_error(env, nullptr, message.c_str()) != napi_ok) return;
}

void raiseError(napi_env env, const Status& failure) { raiseErrorWithPaths(env, failure, {}); }

void raiseErrorWithPaths(napi_env env, const Status& failure, const std::vector<std::string>& paths) {
  if (isExceptionPending(env)) return;
  // With nothing to attach, the string overload throws directly. The Status overload would lead
  // straight back here.
  if (failure.code == nullptr && failure.path.empty() && paths.empty()) {
    raiseError(env, failure.error);
    return;
  }
  // Built step by step so that properties can be added; if a step fails the
  // plain message is raised instead, so the call still reports its failure.
  napi_value message = nullptr;
  napi_value code = nullptr;
  napi_value error = nullptr;
  // The code value stays null when the failure has none, and napi_create_error then sets no code
  // property.
  if (napi_create_string_utf8(env, failure.error.c_str(), failure.error.size(), &message) != napi_ok ||
      (failure.code != nullptr && napi_create_string_utf8(env, failure.code, NAPI_AUTO_LENGTH, &code) != napi_ok) ||
      napi_create_error(env, code, message, &error) != napi_ok) {
    raiseError(env, failure.error);
    return;
  }
  if (!failure.path.empty()) {
    napi_value path = nullptr;
    if (napi_create_string_utf8(env, failure.path.c_str(), failure.path.size(), &path) != napi_ok ||
        napi_set_named_property(env, error, "path", path) != napi_ok) {
      raiseError(env, failure.error);
      return;
    }
  }
  if (!paths.empty()) {
    napi_value list = nullptr;
    bool listed = napi_create_array_with_length(env, paths.size(), &list) == napi_ok;
    // The first failed step clears the flag and ends the loop, so a partly filled list is never
    // attached.
    for (uint32_t i = 0; listed && i < paths.size(); ++i) {
      napi_value item = nullptr;
      listed = napi_create_string_utf8(env, paths[i].c_str(), paths[i].size(), &item) == napi_ok &&
               napi_set_element(env, list, i, item) == napi_ok;
    }
    if (!listed || napi_set_named_property(env, error, "paths", list) != napi_ok) {
      raiseError(env, failure.error);
      return;
    }
  }
  // If the throw failed but left an exception pending, raiseError does nothing and that exception
  // stands.
  if (napi_throw(env, error) != napi_ok) raiseError(env, failure.error);
}

static void raiseArgumentError(napi_env env, const char* name) {
  raiseError(env, std::string("Invalid number was passed as argument ") + name);
}

// Only a value that is not a JavaScript number is refused here. Fractions, NaN and values outside
// 32 bits still return true but arrive as inexact, so the caller has to judge them: 8 becomes the
// integer 8, while 8.7 and 4294967304 keep their double value.
bool readNumberArg(napi_env env, napi_value value, const char* name, NumberArg* out) {
  *out = NumberArg{};
  napi_valuetype type = napi_undefined;
  double given = 0;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, value, &given) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  // NaN fails every comparison, so it is not exact either.
  const bool exact = std::trunc(given) == given && given >= -2147483648.0 && given <= 2147483647.0;
  *out = exact ? NumberArg{static_cast<int32_t>(given)} : NumberArg::inexact(given);
  return true;
}

bool readOptionalTypedArrayArg(napi_env env, napi_value value, napi_typedarray_type type, size_t minLength,
                               const std::string& refusal, void** data, size_t* length) {
  *data = nullptr;
  if (length != nullptr) *length = 0;
  napi_valuetype valueType = napi_undefined;
  if (napi_typeof(env, value, &valueType) != napi_ok) {
    raiseError(env, "Failed to parse arguments");
    return false;
  }
  // An omitted argument succeeds with null data and length 0. JavaScript null is not undefined, so
  // it goes on to the type check and is refused.
  if (valueType == napi_undefined) return true;
  bool typed = false;
  napi_typedarray_type arrayType = napi_int8_array;
  size_t elements = 0;
  void* given = nullptr;
  // A null data pointer is accepted only when minLength is 0, since an empty array may have no
  // storage.
  if (napi_is_typedarray(env, value, &typed) != napi_ok || !typed ||
      napi_get_typedarray_info(env, value, &arrayType, &elements, &given, nullptr, nullptr) != napi_ok ||
      arrayType != type || elements < minLength || (minLength > 0 && given == nullptr)) {
    raiseError(env, refusal);
    return false;
  }
  *data = given;
  if (length != nullptr) *length = elements;
  return true;
}

bool readControlArg(napi_env env, napi_value value, EngineControl* out) {
  *out = EngineControl{};
  void* data = nullptr;
  if (!readOptionalTypedArrayArg(env, value, napi_bigint64_array, kControlSlots,
                                 "control must be a BigInt64Array of at least " + std::to_string(kControlSlots) +
                                     " elements",
                                 &data)) {
    return false;
  }
  // The slots point into the caller's own array, not a copy, which lets both sides see each
  // other's updates. They stay null when the argument was omitted.
  out->slots = static_cast<int64_t*>(data);
  return true;
}

bool readOptionalTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, TextArg* out) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) {
    raiseError(env, "Failed to parse arguments");
    return false;
  }
  // An omitted text leaves *out untouched, so a default set by the caller survives; readTextArg,
  // in contrast, resets it first.
  if (type == napi_undefined) return true;
  return readTextArg(env, value, name, bufferBytes, out);
}

bool readTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, TextArg* out) {
  *out = TextArg{};
  size_t fullLength = 0;
  // A null buffer makes this call report only the UTF-8 length in bytes, without the terminating
  // zero.
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &fullLength) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  // Path lists have room for megabytes of text; only what the text needs
  // (or the buffer allows) is allocated.
  std::vector<char> buffer(fullLength < bufferBytes ? fullLength + 1 : bufferBytes, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  // Assigned by length, so zero bytes inside the text are kept.
  out->text.assign(buffer.data(), copied);
  // With bufferBytes 1000, a text of 999 bytes fits beside its terminator and is not cut. One of
  // 1000 bytes yields at most 999 and is marked cut, yet the read still returns true, so the
  // caller must check the flag.
  out->cut = fullLength > copied;
  return true;
}

bool fetchArgs(napi_env env, napi_callback_info info, size_t capacity, napi_value* argv) {
  // On input argc is the room in argv, which must hold capacity values. Node-API fills slots for
  // missing arguments with undefined and drops surplus ones, which is what the optional readers
  // rely on.
  size_t argc = capacity;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    raiseError(env, "Failed to parse arguments");
    return false;
  }
  return true;
}

napi_value registerFunction(napi_env env, napi_value exports, const char* name, napi_callback callback) {
  napi_value fn = nullptr;
  if (napi_create_function(env, nullptr, 0, callback, nullptr, &fn) != napi_ok) {
    raiseError(env, "Unable to wrap native function");
    // Failure is signalled by the pending exception alone; exports is returned either way.
    return exports;
  }
  if (napi_set_named_property(env, exports, name, fn) != napi_ok) {
    raiseError(env, "Unable to populate exports");
  }
  return exports;
}

}  // namespace mts
