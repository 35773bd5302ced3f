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

namespace mts {

// Raises a JavaScript Error with `message` and no code, unless one is
// already pending (the first error raised by a call is the one it reports).
void raiseError(napi_env env, const std::string& message);

bool isExceptionPending(napi_env env);

// Reads a number as a 32-bit signed integer. On failure raises "Invalid
// number was passed as argument <name>", leaves *out at 0 and returns false.
bool readInt32Arg(napi_env env, napi_value value, const char* name, int32_t* out);

// Reads a string as it would be copied into a zero-filled buffer of
// `bufferBytes` bytes: at most bufferBytes - 1 bytes are kept. On failure
// raises the argument message and leaves *out empty. *cut tells whether the
// text was longer than the buffer holds.
bool readTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, std::string* out,
                 bool* cut);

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
