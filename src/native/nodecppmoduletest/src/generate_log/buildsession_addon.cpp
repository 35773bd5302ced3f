// Node-API entry of the session builder: registers `buildSession`, reads its
// fifteen arguments and the optional control block on the JavaScript thread
// and runs the build. Everything after the argument intake is plain C++ in
// the other files of this folder; the workers never see the napi_env.
#include "napi_args.h"

#include "build_request.h"
#include "build_session.h"
#include "list_readers.h"

namespace {

using mts::builder::BuildArgs;

constexpr size_t kArgCount = 16;  // the fifteen of the session, then the control block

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
  return read;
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
  const mts::Status built = mts::builder::buildSessionFiles(request, control);
  if (!built.ok()) mts::raiseError(env, built);
}

napi_value buildSession(napi_env env, napi_callback_info info) {
  return mts::runGuarded(env, [&] { runBuildSession(env, info); });
}

napi_value Init(napi_env env, napi_value exports) {
  return mts::registerFunction(env, exports, "buildSession", buildSession);
}

}  // namespace

MTS_MODULE_ENTRY(Init)
