// Node-API helpers: argument reads, error raising, function registration.
#include "napi_args.h"

#include <vector>

namespace mts {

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

static void raiseArgumentError(napi_env env, const char* name) {
  raiseError(env, std::string("Invalid number was passed as argument ") + name);
}

bool readInt32Arg(napi_env env, napi_value value, const char* name, int32_t* out) {
  *out = 0;
  int32_t v = 0;
  if (napi_get_value_int32(env, value, &v) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  *out = v;
  return true;
}

bool readTextArg(napi_env env, napi_value value, const char* name, size_t bufferBytes, std::string* out,
                 bool* cut) {
  out->clear();
  *cut = false;
  size_t fullLength = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &fullLength) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  std::vector<char> buffer(bufferBytes, '\0');
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied) != napi_ok) {
    raiseArgumentError(env, name);
    return false;
  }
  out->assign(buffer.data(), copied);
  *cut = fullLength > copied;
  return true;
}

bool fetchArgs(napi_env env, napi_callback_info info, size_t capacity, napi_value* argv) {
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
    return exports;
  }
  if (napi_set_named_property(env, exports, name, fn) != napi_ok) {
    raiseError(env, "Unable to populate exports");
  }
  return exports;
}

}  // namespace mts
