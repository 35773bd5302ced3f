// Node-API entry of the extract add-on: registers extract(), reads its eight
// arguments, the optional control block, sample format, pairs, levels table,
// levels-only flag and levels trim on the JavaScript thread, hands the checked request
// to the driver (extractSessionFiles), fills the levels table and raises
// what it reports. Everything after the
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
// format, pairs, levels table, levels-only flag and levels trim.
constexpr size_t kArgCount = 14;

// Values the levels table holds per session channel: the largest and the
// smallest sample word, the sum of the squares of the 24-bit values and the
// count of samples at full scale.
constexpr size_t kLevelValues = 4;

// The caller's levels table: a Float64Array's elements, which stay valid
// for the whole synchronous call.
struct LevelsArg {
  double* values = nullptr;  // null: the call measures no levels
  size_t length = 0;
};

// Reads the optional levels table: undefined (or missing) leaves *out
// empty; anything else must be a Float64Array that holds values (how many
// the session's channels need is checked once they are known).
bool readLevelsArg(napi_env env, napi_value value, LevelsArg* out) {
  void* data = nullptr;
  const bool read = mts::readOptionalTypedArrayArg(env, value, napi_float64_array, 1,
                                                   "levels must be a Float64Array of 4 values per session channel",
                                                   &data, &out->length);
  out->values = static_cast<double*>(data);
  return read;
}

// Writes what the call measured into the caller's table: per session
// channel c, at 4c on, its largest and smallest word, energy and clipped samples.
void writeLevels(const mts::extractor::LevelTable& levels, int32_t sessionChannels, const LevelsArg& table) {
  for (int32_t c = 0; c < sessionChannels; ++c) {
    const mts::extractor::ChannelLevel& level = levels.channels[c];
    double* at = table.values + kLevelValues * static_cast<size_t>(c);
    at[0] = static_cast<double>(level.maxWord);
    at[1] = static_cast<double>(level.minWord);
    at[2] = level.energy;
    at[3] = static_cast<double>(level.clippedSamples);
  }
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
  if (!mts::readOptionalTextArg(env, argv[9], "sample_format", mts::kIntListTextBytes, &args.sample_format)) return;
  if (!mts::readOptionalTextArg(env, argv[10], "pairs", mts::kIntListTextBytes, &args.pairs)) return;
  LevelsArg levels;
  if (!readLevelsArg(env, argv[11], &levels)) return;
  args.levels = levels.values != nullptr;
  napi_valuetype onlyType = napi_undefined;
  if (napi_typeof(env, argv[12], &onlyType) != napi_ok) {
    mts::raiseError(env, "Failed to parse arguments");
    return;
  }
  if (onlyType != napi_undefined && !mts::readNumberArg(env, argv[12], "levels_only", &args.levels_only)) return;
  if (!mts::readOptionalTextArg(env, argv[13], "levels_trim", mts::kIntListTextBytes, &args.levels_trim)) return;

  mts::extractor::ExtractRequest request;
  Status status = mts::extractor::parseExtractRequest(args, &request);
  if (!status.ok()) {
    mts::raiseError(env, status);
    return;
  }
  if (levels.values != nullptr && levels.length < kLevelValues * static_cast<size_t>(request.session_ch)) {
    mts::raiseError(env, "levels must be a Float64Array of at least " +
                             std::to_string(kLevelValues * static_cast<size_t>(request.session_ch)) +
                             " values, 4 per session channel (got " + std::to_string(levels.length) + ")");
    return;
  }

  const mts::extractor::ExtractOutcome outcome = mts::extractor::extractSessionFiles(request, control);
  if (!outcome.status.ok()) {
    mts::raiseError(env, outcome.status);
    return;
  }
  if (levels.values != nullptr) writeLevels(outcome.levels, request.session_ch, levels);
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
