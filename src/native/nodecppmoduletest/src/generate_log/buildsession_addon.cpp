// Node-API entry of the session builder: registers `buildSession`, reads its
// fifteen arguments, the optional control block, the optional sample kinds
// of the inputs, the optional array for the clip counts and the optional
// start frames of the inputs on the JavaScript thread and runs the build. Everything after the argument intake is plain C++ in
// the other files of this folder; the workers never see the napi_env.
#include "napi_args.h"

#include <algorithm>
#include <string>

#include "build_request.h"
#include "build_session.h"
#include "list_readers.h"

namespace {

using mts::builder::BuildArgs;

// The fifteen of the session, the control block, then the optional
// in_files_format list, the optional BigUint64Array that receives each
// input's clipped float samples and the optional in_files_start_frame list.
constexpr size_t kArgCount = 19;

// The optional clip-count array: *out stays null when it is not given;
// otherwise it must be a BigUint64Array of at least `inputs` elements.
bool readClippedArg(napi_env env, napi_value value, int32_t inputs, uint64_t** out) {
  void* data = nullptr;
  const bool read = mts::readOptionalTypedArrayArg(
      env, value, napi_biguint64_array, static_cast<size_t>(inputs),
      "clipped must be a BigUint64Array of at least " + std::to_string(inputs) + " elements, one per input", &data);
  *out = static_cast<uint64_t*>(data);
  return read;
}

// Reads the arguments in positional order into *args. Returns whether all
// could be read; the first that cannot (a wrong type, undefined) raises its
// message, and the call is then refused before any file is opened.
bool readArgs(napi_env env, const napi_value* argv, BuildArgs* out) {
  BuildArgs& args = *out;
  bool read = true;
  read &= mts::readNumberArg(env, argv[0], "sample_rate", &args.sample_rate);
  read &= mts::readTextArg(env, argv[1], "out_files_folder", mts::builder::kFolderTextBytes, &args.out_files_folder);
  read &= mts::readNumberArg(env, argv[2], "s_log_word", &args.s_log_word);
  read &= mts::readNumberArg(env, argv[3], "s_channels", &args.s_channels);
  read &= mts::readNumberArg(env, argv[4], "n_files", &args.n_files);
  read &= mts::readNumberArg(env, argv[5], "n_markers", &args.n_markers);
  read &= mts::readTextArg(env, argv[6], "s_name", mts::builder::kNameTextBytes, &args.s_name);
  read &= mts::readTextArg(env, argv[7], "markers", mts::kIntListTextBytes, &args.markers);
  read &= mts::readTextArg(env, argv[8], "files", mts::kIntListTextBytes, &args.files);
  read &= mts::readNumberArg(env, argv[9], "threads", &args.threads);
  read &= mts::readNumberArg(env, argv[10], "total_samples", &args.total_samples);
  read &= mts::readTextArg(env, argv[11], "in_files", mts::builder::kInputListTextBytes, &args.in_files);
  read &= mts::readTextArg(env, argv[12], "in_files_start", mts::builder::kStartListTextBytes, &args.in_files_start);
  read &= mts::readTextArg(env, argv[13], "in_files_ch", mts::kIntListTextBytes, &args.in_files_ch);
  read &= mts::readTextArg(env, argv[14], "in_files_width", mts::kIntListTextBytes, &args.in_files_width);
  if (!read) return false;
  return mts::readOptionalTextArg(env, argv[16], "in_files_format", mts::kIntListTextBytes, &args.in_files_format) &&
         mts::readOptionalTextArg(env, argv[18], "in_files_start_frame", mts::kIntListTextBytes, &args.in_files_start_frame);
}

void runBuildSession(napi_env env, napi_callback_info info) {
  napi_value argv[kArgCount];
  if (!mts::fetchArgs(env, info, kArgCount, argv)) return;
  BuildArgs args;
  if (!readArgs(env, argv, &args)) return;
  mts::EngineControl control;
  if (!mts::readControlArg(env, argv[15], &control)) return;

  mts::builder::BuildRequest request;
  const mts::Status checked = mts::builder::parseBuildRequest(args, &request);
  if (!checked.ok()) {
    mts::raiseError(env, checked);
    return;
  }
  uint64_t* clipped = nullptr;
  if (!readClippedArg(env, argv[17], request.n_in_files, &clipped)) return;
  mts::builder::BuildResult result;
  const mts::Status built = mts::builder::buildSessionFiles(request, control, pthread_create, &result);
  if (!built.ok()) {
    mts::raiseError(env, built);
    return;
  }
  if (clipped) std::copy(result.clipped_samples, result.clipped_samples + request.n_in_files, clipped);
}

napi_value buildSession(napi_env env, napi_callback_info info) {
  return mts::runGuarded(env, [&] { runBuildSession(env, info); });
}

napi_value Init(napi_env env, napi_value exports) {
  return mts::registerFunction(env, exports, "buildSession", buildSession);
}

}  // namespace

MTS_MODULE_ENTRY(Init)
