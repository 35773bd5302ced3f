// Validation of a buildSession call: the list texts read into tables and
// every limit checked, before any file is touched. Each refusal names the
// argument and its value as the caller gave it.
#include "build_request.h"

#include <cstdint>
#include <limits>

#include "list_readers.h"
#include "request_args.h"
#include "session_format.h"
#include "session_geometry.h"
#include "worker_batch.h"

namespace mts {
namespace builder {
namespace {

// The leading space and the brackets are part of the result, so callers add it straight after the
// rule: got(0) gives " (got 0)".
std::string got(int64_t value) { return " (got " + std::to_string(value) + ")"; }

// The 64-bit parameter takes int32_t and uint32_t values unchanged, so the signed limits and the
// unsigned input tables print through the same helper.
std::string text(int64_t value) { return std::to_string(value); }

// The values a number may take, as the messages list them: "8, 16 or 32".
template <typename T, size_t count>
std::string oneOfText(const T (&values)[count]) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    // With three values, k = 1 takes ", " because 2 < 3, and k = 2 takes " or " because 3 < 3 is
    // false. Two values get only " or ", and a single one gets no separator.
    if (k > 0) out += k + 1 < count ? ", " : " or ";
    out += text(values[k]);
  }
  return out;
}

// T is deduced from the table and from the value, so both must have the same type: a signed value
// against an unsigned table does not compile.
template <typename T, size_t count>
bool isOneOf(const T (&values)[count], T value) {
  for (const T& v : values) {
    if (v == value) return true;
  }
  return false;
}

// The list arguments in argument order, with the buffer each is read into.
Status checkListsNotCut(const BuildArgs& a) {
  // Each size is the one the entry passes when it reads the same argument; the two must change
  // together, or a cut list is no longer recognised. The entries refer to the texts in `a` and
  // copy nothing.
  const struct {
    const TextArg& arg;
    const char* name;
    size_t bufferBytes;
  } lists[] = {{a.markers, "markers", kIntListTextBytes},
               {a.in_files, "in_files", kInputListTextBytes},
               {a.in_files_start, "in_files_start", kStartListTextBytes},
               {a.in_files_ch, "in_files_ch", kIntListTextBytes},
               {a.in_files_width, "in_files_width", kIntListTextBytes},
               {a.in_files_format, "in_files_format", kIntListTextBytes},
               {a.in_files_start_frame, "in_files_start_frame", kIntListTextBytes}};
  for (const auto& list : lists) {
    // This has to come before the lists are parsed: a cut can fall inside a number, and 1048576
    // cut after four digits would read as a plausible 1048.
    Status status = checkNotCut(list.arg, list.name, list.bufferBytes);
    if (!status.ok()) return status;
  }
  return {};
}

// The numeric arguments in argument order, each refused when it is not an
// exact integer in the words of its limit.
Status checkNumbersExact(const BuildArgs& a) {
  const std::string integer = " must be an integer from ";
  // s_log_word has no narrower limit, so its rule spells out the whole range, -2147483648 to
  // 2147483647.
  const std::string anyInt32 = text(std::numeric_limits<int32_t>::min()) + " to " + text(std::numeric_limits<int32_t>::max());
  const struct {
    const NumberArg& arg;
    std::string rule;
  } numbers[] = {
      {a.sample_rate, "sample_rate" + integer + text(kMinSampleRate) + " to " + text(kMaxSampleRate)},
      {a.s_log_word, "s_log_word" + integer + anyInt32},
      {a.s_channels, "s_channels must be " + oneOfText(kSessionChannelCounts)},
      {a.n_files, "n_files" + integer + "1 to " + text(kMaxSessionFiles)},
      {a.n_markers, "n_markers" + integer + "0 to " + text(kMaxMarkers)},
      {a.threads, "threads" + integer + "1 to " + text(kMaxWorkers)},
      {a.total_samples, "total_samples" + integer + "1 to " + text(std::numeric_limits<int32_t>::max())},
  };
  for (const auto& number : numbers) {
    // Only exactness is decided here. A threads value of 0 is an exact integer, passes, and is
    // refused later by the range check in checkLimits.
    if (!number.arg.exact) return refuseInexact(number.rule, number.arg);
  }
  return {};
}

// The numbers and the tables of an argument record whose numbers are exact.
void readRequest(const BuildArgs& a, BuildRequest* r) {
  r->sample_rate = a.sample_rate.value;
  r->out_files_folder = a.out_files_folder.text;
  r->s_log_word = a.s_log_word.value;
  r->s_channels = a.s_channels.value;
  r->n_files = a.n_files.value;
  r->n_markers = a.n_markers.value;
  r->s_name = a.s_name.text;
  r->threads = a.threads.value;
  r->total_samples = a.total_samples.value;
  // The readers return how many entries the text holds, which can be more than the table size
  // passed in. No count may be used as an index bound until checkLimits has compared it with that
  // size.
  r->marker_values = readJsonArray1(a.markers.text.data(), textLength(a.markers), r->markers, kMaxMarkers);
  r->n_in_files = readJsonPathStr(a.in_files.text.data(), textLength(a.in_files), r->in_files, kMaxInputs);
  r->start_values = readJsonArray1(a.in_files_start.text.data(), textLength(a.in_files_start), r->in_files_start,
                                   kMaxInputs);
  r->ch_values = readJsonArray1(a.in_files_ch.text.data(), textLength(a.in_files_ch), r->in_files_ch, kMaxInputs);
  r->width_values =
      readJsonArray1(a.in_files_width.text.data(), textLength(a.in_files_width), r->in_files_width, kMaxInputs);
  // The defaults must be in place before the list is read, since the reset in parseBuildRequest
  // leaves 0, which is neither kind. With three inputs and a list holding just 3, the formats
  // become 3, 1, 1.
  for (uint32_t& format : r->in_files_format) format = kInputInteger;
  r->format_values =
      readJsonArray1(a.in_files_format.text.data(), textLength(a.in_files_format), r->in_files_format, kMaxInputs);
  // No default loop is needed here: the zeros from the reset already mean a start at frame 0.
  r->start_frame_values = readJsonArray1(a.in_files_start_frame.text.data(), textLength(a.in_files_start_frame),
                                         r->in_files_start_frame, kMaxInputs);
}

// The limits of the request, one by one.
Status checkLimits(const BuildRequest& r) {
  // The order matters below: filesNeeded gets a channel count and a sample count that have been
  // checked, and the loops over the inputs run only once the list counts are known to fit.
  Status status = checkRange(r.sample_rate, "sample_rate", kMinSampleRate, kMaxSampleRate);
  if (!status.ok()) return status;
  if (!isOneOf(kSessionChannelCounts, r.s_channels)) return limitFailure("s_channels must be " + oneOfText(kSessionChannelCounts) + got(r.s_channels));
  status = checkRange(r.threads, "threads", 1, kMaxWorkers);
  if (!status.ok()) return status;
  // An empty folder would put the session in the root folder.
  if (r.out_files_folder.empty()) {
    return limitFailure("out_files_folder must name the folder to build the session in (got an empty text)");
  }
  // A system call takes the path as ending at its first zero byte, so a folder text with one
  // inside would name a different folder.
  status = checkNoNul(r.out_files_folder, "out_files_folder");
  if (!status.ok()) return status;
  // The longest name added to the folder is "/00000001.WAV" with 13 bytes; "/SE_LOG.BIN" needs 11.
  if (r.out_files_folder.size() > kMaxFolderBytes) {
    return limitFailure("out_files_folder must be at most " + text(kMaxFolderBytes) + " bytes" +
                  got(static_cast<int64_t>(r.out_files_folder.size())));
  }
  // The int32_t type already sets the upper limit. The lower one also makes the later cast to
  // uint32_t keep the value.
  if (r.total_samples < 1) return limitFailure("total_samples must be at least 1" + got(r.total_samples));
  status = checkRange(r.n_files, "n_files", 1, kMaxSessionFiles);
  if (!status.ok()) return status;
  const int32_t needed = filesNeeded(r.s_channels, r.total_samples);
  // The count must match exactly: a number of files larger than the samples need is refused just
  // like one too small.
  if (r.n_files != needed) {
    return limitFailure("n_files must be " + text(needed) + " for total_samples " + text(r.total_samples) + " of " +
                  text(r.s_channels) + " channels" + got(r.n_files));
  }
  status = checkRange(r.n_markers, "n_markers", 0, kMaxMarkers);
  if (!status.ok()) return status;
  status = checkListCount("markers", r.marker_values, kMaxMarkers, "values");
  if (!status.ok()) return status;
  // This count bounds both checkPathsNoNul and the loop over the inputs, so it must be within the
  // table before either runs.
  status = checkListCount("in_files", r.n_in_files, kMaxInputs, "paths");
  if (!status.ok()) return status;
  status = checkPathsNoNul(r.in_files, r.n_in_files, "in_files");
  if (!status.ok()) return status;
  const struct {
    const char* name;
    int32_t values;
  } perInput[] = {{"in_files_start", r.start_values}, {"in_files_ch", r.ch_values}, {"in_files_width", r.width_values},
                  {"in_files_format", r.format_values}, {"in_files_start_frame", r.start_frame_values}};
  // The lists are held to the table size, not to the number of paths, so an optional list that was
  // not given passes with no values.
  for (const auto& list : perInput) {
    status = checkListCount(list.name, list.values, kMaxInputs, "values");
    if (!status.ok()) return status;
  }
  // The sum is 64-bit because each entry can be any uint32_t: two inputs of 2147483648 channels
  // would wrap to 0 in 32 bits and pass the limit.
  uint64_t channels = 0;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    const uint32_t width = r.in_files_width[j];
    const uint32_t format = r.in_files_format[j];
    // The kind is settled first because it selects which set of widths applies. Messages count
    // inputs from 1, hence j + 1.
    if (!isOneOf(kInputFormats, format)) {
      return limitFailure("in_files_format must be " + text(kInputInteger) + " (integer PCM) or " + text(kInputFloat) +
                          " (IEEE float) (got " + text(format) + " for input " + text(j + 1) + ")");
    }
    if (format == kInputFloat && !isOneOf(kFloatInputWidths, width)) {
      return limitFailure("in_files_width must be " + oneOfText(kFloatInputWidths) +
                          " bytes per sample for a float input (got " + text(width) + " for input " + text(j + 1) + ")");
    }
    if (format == kInputInteger && !isOneOf(kInputWidths, width)) {
      return limitFailure("in_files_width must be " + oneOfText(kInputWidths) + " bytes per sample (got " + text(width) +
                    " for input " + text(j + 1) + ")");
    }
    // At least one frame of the session must remain for the input: with total_samples 48000, a
    // start at 47999 is accepted and 48000 is refused.
    if (r.in_files_start_frame[j] >= static_cast<uint32_t>(r.total_samples)) {
      return limitFailure("in_files_start_frame must be below total_samples " + text(r.total_samples) + " (got " +
                          text(r.in_files_start_frame[j]) + " for input " + text(j + 1) + ")");
    }
    channels += r.in_files_ch[j];
  }
  // Fewer channels than the session has are accepted. With s_channels 32, two inputs of 16 pass,
  // while 16 and 17 add up to 33 and are refused.
  if (channels > static_cast<uint64_t>(r.s_channels)) {
    return limitFailure("in_files_ch must add up to at most s_channels " + text(r.s_channels) +
                  got(static_cast<int64_t>(channels)));
  }
  return {};
}

}  // namespace

Status parseBuildRequest(const BuildArgs& args, BuildRequest* request) {
  *request = BuildRequest{};
  Status status = checkListsNotCut(args);
  // Both checks work on the raw arguments and must pass before readRequest, which takes each
  // number's value and parses each list without looking at whether it was exact or cut.
  if (status.ok()) status = checkNumbersExact(args);
  if (!status.ok()) return status;
  readRequest(args, request);
  // The request is already filled when a limit fails, so only the returned status tells whether it
  // may be used.
  return checkLimits(*request);
}

}  // namespace builder
}  // namespace mts
