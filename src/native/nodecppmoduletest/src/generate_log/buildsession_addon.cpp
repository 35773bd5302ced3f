// Node-API entry of the session builder: registers `buildSession`, reads its
// fifteen arguments and the optional control block on the JavaScript thread
// and runs the build.
#include "napi_args.h"

#include "build_request.h"
#include "build_session.h"

namespace {

constexpr size_t kArgCount = 16;  // the fifteen of the session, then the control block

// Text arguments and the buffer each is read into.
constexpr size_t kFolderBuffer = 200;
constexpr size_t kNameBuffer = 19;
constexpr size_t kShortListBuffer = 1000;
constexpr size_t kLongListBuffer = 10000;

// Reads a list text; a text that does not fit its buffer is remembered so
// that the call is refused rather than built from a cut list.
void readList(napi_env env, napi_value value, const char* name, size_t bufferBytes, std::string* text,
              mts::builder::BuildRequest& request) {
  bool cut = false;
  mts::readTextArg(env, value, name, bufferBytes, text, &cut);
  if (cut && request.cut_list == nullptr) {
    request.cut_list = name;
    request.cut_list_limit = static_cast<int32_t>(bufferBytes - 1);
  }
}

// Reads a numeric argument; a number that is not an integer within 32 bits
// is remembered so that the request check refuses it in its own words.
void readNumber(napi_env env, napi_value value, const char* name, int32_t* out, mts::builder::BuildRequest& request) {
  mts::IntegerArg arg;
  mts::readIntegerArg(env, value, name, &arg);
  *out = arg.value;
  if (arg.number && !arg.exact && request.inexact_name == nullptr) {
    request.inexact_name = name;
    request.inexact_given = arg.given;
  }
}

void runBuildSession(napi_env env, napi_callback_info info) {
  napi_value argv[kArgCount];
  if (!mts::fetchArgs(env, info, kArgCount, argv)) return;

  mts::builder::BuildRequest request;
  mts::builder::BuildListTexts lists;
  std::string unusedFiles;
  bool cut = false;
  readNumber(env, argv[0], "sample_rate", &request.sample_rate, request);
  mts::readTextArg(env, argv[1], "out_files_folder", kFolderBuffer, &request.out_files_folder, &cut);
  readNumber(env, argv[2], "s_log_word", &request.s_log_word, request);
  readNumber(env, argv[3], "s_channels", &request.s_channels, request);
  readNumber(env, argv[4], "n_files", &request.n_files, request);
  readNumber(env, argv[5], "n_markers", &request.n_markers, request);
  mts::readTextArg(env, argv[6], "s_name", kNameBuffer, &request.s_name, &cut);  // keeps 18 bytes
  readList(env, argv[7], "markers", kShortListBuffer, &lists.markers, request);
  mts::readTextArg(env, argv[8], "files", kShortListBuffer, &unusedFiles, &cut);
  readNumber(env, argv[9], "threads", &request.threads, request);
  readNumber(env, argv[10], "total_samples", &request.total_samples, request);
  readList(env, argv[11], "in_files", kLongListBuffer, &lists.in_files, request);
  readList(env, argv[12], "in_files_start", kLongListBuffer, &lists.in_files_start, request);
  readList(env, argv[13], "in_files_ch", kShortListBuffer, &lists.in_files_ch, request);
  readList(env, argv[14], "in_files_width", kShortListBuffer, &lists.in_files_width, request);
  mts::builder::readBuildLists(lists, request);
  mts::EngineControl control;
  if (!mts::readControlArg(env, argv[15], &control)) return;

  // An argument that could not be read is already pending as the call's
  // error; the build still goes on with its default unless that breaks a limit.
  const mts::Status checked = mts::builder::checkBuildRequest(request);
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
