// Node-API entry of the extract add-on: registers extract(), reads its eight
// arguments, the optional control block, sample format and pairs on the
// JavaScript thread, hands the checked request to the driver
// (extractSessionFiles) and raises what it reports. Everything after the
// argument intake is plain C++ in the other files of this folder; the
// workers never see the napi_env.
#include <node_api.h>

#include <string>
#include <vector>

#include "extract_request.h"
#include "extract_session.h"
#include "list_readers.h"
#include "napi_args.h"

namespace {

using mts::extractor::ExtractArgs;
using mts::Status;

// Eight arguments, the optional control block and the optional sample
// format and pairs.
constexpr size_t kArgCount = 11;

// An optional text argument: undefined (or missing) leaves *out empty.
bool readOptionalTextArg(napi_env env, napi_value value, const char* name, mts::TextArg* out) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) {
    mts::raiseError(env, "Failed to parse arguments");
    return false;
  }
  if (type == napi_undefined) return true;
  return mts::readTextArg(env, value, name, mts::kIntListTextBytes, out);
}

// Reads the arguments in positional order into *args. Returns whether all
// could be read; the first that cannot (a wrong type, undefined) raises its
// message, and the call is then refused before any file is opened.
bool readArgs(napi_env env, const napi_value* argv, ExtractArgs* out) {
  ExtractArgs& args = *out;
  bool read = true;
  read &= mts::readNumberArg(env, argv[0], "sample_rate", &args.sample_rate);
  read &= mts::readNumberArg(env, argv[1], "session_ch", &args.session_ch);
  read &= mts::readNumberArg(env, argv[2], "threads", &args.threads);
  read &= mts::readTextArg(env, argv[3], "session_files", mts::extractor::kSessionListTextBytes, &args.session_files);
  read &= mts::readTextArg(env, argv[4], "out_files", mts::extractor::kOutListTextBytes, &args.out_files);
  read &= mts::readNumberArg(env, argv[5], "mono_stereo", &args.mono_stereo);
  read &= mts::readTextArg(env, argv[6], "time_limit", mts::kIntListTextBytes, &args.time_limit);
  read &= mts::readTextArg(env, argv[7], "selected_ch", mts::kIntListTextBytes, &args.selected_ch);
  return read;
}

void runExtract(napi_env env, napi_callback_info info) {
  napi_value argv[kArgCount];
  if (!mts::fetchArgs(env, info, kArgCount, argv)) return;
  ExtractArgs args;
  if (!readArgs(env, argv, &args)) return;
  mts::EngineControl control;
  if (!mts::readControlArg(env, argv[8], &control)) return;
  if (!readOptionalTextArg(env, argv[9], "sample_format", &args.sample_format)) return;
  if (!readOptionalTextArg(env, argv[10], "pairs", &args.pairs)) return;

  mts::extractor::ExtractRequest request;
  Status status = mts::extractor::parseExtractRequest(args, &request);
  if (!status.ok()) {
    mts::raiseError(env, status);
    return;
  }

  const mts::extractor::ExtractOutcome outcome = mts::extractor::extractSessionFiles(request, control);
  if (!outcome.status.ok()) {
    mts::raiseError(env, outcome.status);
    return;
  }
  if (!outcome.unopened.empty()) {
    std::vector<std::string> paths;
    for (const mts::extractor::UnopenedFile& u : outcome.unopened) paths.push_back(u.path);
    mts::raiseErrorWithPaths(env, mts::extractor::unopenedError(outcome.unopened), paths);
  }
}

napi_value extract(napi_env env, napi_callback_info info) {
  return mts::runGuarded(env, [&] { runExtract(env, info); });
}

napi_value Init(napi_env env, napi_value exports) { return mts::registerFunction(env, exports, "extract", extract); }

}  // namespace

MTS_MODULE_ENTRY(Init)
