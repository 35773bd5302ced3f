// Node-API plumbing shared by both add-ons: argument reads that raise the
// add-ons' argument messages, error raising, function registration, the
// exported module entry points and a guard that keeps C++ exceptions from
// reaching the host. Only the entry files include this.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "engine_control.h"
#include "request_args.h"
#include "status.h"

namespace mts {

// Raises a JavaScript Error with `message` and no code, unless one is
// already pending (the first error raised by a call is the one it reports).
void raiseError(napi_env env, const std::string& message);

// Raises `failure` as a JavaScript Error whose `code` is the failure's code
// (none for uncoded failures) and whose `path` is the file it concerns (when
// it names one), unless an error is already pending.
void raiseError(napi_env env, const Status& failure);

// The same, with a `paths` property listing `paths` (e.g. the session files
// that could not be opened), so that callers need not parse the message.
void raiseErrorWithPaths(napi_env env, const Status& failure, const std::vector<std::string>& paths);

bool isExceptionPending(napi_env env);

// Reads a number without truncating it, as a NumberArg. A value that is not
// a number raises "Invalid number was passed as argument <name>", leaves
// *out at the default 0 and returns false; a number that is not an exact
// 32-bit integer comes back inexact and raises nothing, so that the request
// check can refuse it in its own words.
bool readNumberArg(napi_env env, napi_value value, const char* name, NumberArg* out);

// Reads an optional typed array: `undefined` (or a missing argument) sets
// *data to null; anything else must be a typed array of `type` with at least
// `minLength` elements, else `refusal` is raised and false returned. The data
// stay valid while the array is alive, i.e. for the whole synchronous call.
// With `length`, *length gets its count of elements (0 when not given).
bool readOptionalTypedArrayArg(napi_env env, napi_value value, napi_typedarray_type type, size_t minLength,
                               const std::string& refusal, void** data, size_t* length = nullptr);

// Reads the optional control block: `undefined` (or a missing argument)
// leaves *out without slots; anything else must be a BigInt64Array of at
// least kControlSlots elements, else "control must be a BigInt64Array of at
// least 3 elements" is raised and false returned. The slots stay valid while
// the array is alive, i.e. for the whole synchronous call.
bool readControlArg(napi_env env, napi_value value, EngineControl* out);

// Reads a string as it would be copied into a zero-filled buffer of
// `bufferBytes` bytes: at most bufferBytes - 1 bytes are kept, and out->cut
// tells whether the text was longer. On failure raises the argument message
// and leaves *out empty.
bool readTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, TextArg* out);

// Reads an optional text argument as readTextArg does: undefined (or a
// missing argument) leaves *out empty.
bool readOptionalTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, TextArg* out);

// Fetches up to `capacity` arguments into argv; missing ones are undefined.
// Raises "Failed to parse arguments" and returns false when they cannot be
// fetched.
bool fetchArgs(napi_env env, napi_callback_info info, size_t capacity, napi_value* argv);

// Defines exports[name] as a function running `callback`. Raises "Unable to
// wrap native function" or "Unable to populate exports" on failure.
napi_value registerFunction(napi_env env, napi_value exports, const char* name, napi_callback callback);

// Runs `body`, turning any C++ exception into a JavaScript error.
template <typename Body>
napi_value runGuarded(napi_env env, Body&& body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    raiseError(env, "Out of memory");
  } catch (const std::exception& e) {
    raiseError(env, std::string("Internal error: ") + e.what());
  } catch (...) {
    raiseError(env, "Internal error");
  }
  return nullptr;
}

}  // namespace mts

#ifdef MTS_EXPORT_API_VERSION
#define MTS_API_VERSION_ENTRY \
  extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }
#else
#define MTS_API_VERSION_ENTRY
#endif

// The module's exported entry points; `InitFn` is its Init routine.
#define MTS_MODULE_ENTRY(InitFn)                                                               \
  extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) { \
    return InitFn(env, exports);                                                               \
  }                                                                                            \
  MTS_API_VERSION_ENTRY
