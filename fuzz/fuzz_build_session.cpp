// Fuzzes whole session builds against a plain byte model. From the input it
// derives a small build (8, 16 or 32 channels, up to four tracks of any
// channel count and width, integer or float, with their own lengths, data
// offsets and start frames, one to four workers, a recording of a few
// blocks), writes the tracks as WAV files
// whose audio ends in each of the ways a track may tell it (the data size,
// an RF64 size, a size-0 chunk before another, streamed sizes with a torn
// last frame)
// into a temporary folder, builds the session through the builder's core and
// compares the session file's data with the model interleave: every track's
// samples left-justified in their 32-bit words (float ones converted the
// plain way, their clips counted), channel after channel, zeros before a
// track's start frame, after its end and up to the last whole block. The
// progress counters must end at the output's bytes and the session's frames.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_request.h"
#include "build_session.h"
#include "build_test_support.h"
#include "engine_control.h"
#include "fuzz_support.h"
#include "le_bytes.h"
#include "session_format.h"
#include "session_geometry.h"
#include "session_log.h"

namespace {

// How a track tells where its audio ends.
enum class Form {
  kExact,             // the data chunk's size
  kRf64,              // an RF64 file: data size 0xFFFFFFFF, the real one in its ds64 chunk
  kEmptyBeforeChunk,  // data size 0, another chunk right after: no audio
  kStreamedZero,      // data size 0 at the end of the file: the audio runs to its end
  kStreamedUnknown,   // data size 0xFFFFFFFF, as a pipe writer leaves it
  kStreamedTooLong,   // a data size running past the end of the file
};

struct Track {
  Form form;
  uint32_t channels;
  uint32_t width;  // bytes per sample; 0 is a silent track
  bool isFloat;    // IEEE float samples of 4 or 8 bytes
  uint32_t startFrame;  // the session frame its audio starts at
  uint32_t frames;
  uint32_t padBytes;  // size of a chunk before the data chunk, moving where the samples start
  bool trailer;       // a chunk after the samples (never in a streamed file, where it would be audio)
  uint32_t tornBytes;  // streamed files: bytes of a last, incomplete frame, which are not audio
  std::vector<uint8_t> samples;
  std::vector<uint8_t> audio;  // what the model takes as its audio
};

bool streamed(Form form) {
  return form == Form::kStreamedZero || form == Form::kStreamedUnknown || form == Form::kStreamedTooLong;
}

// A chunk header as the data-end rule takes one: a printable ID, the first
// byte no space, and a size that fits in what follows.
MTS_MODEL_CODE bool chunkFollows(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8 || bytes[0] == ' ') return false;
  for (size_t i = 0; i < 4; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  }
  return mts::get_le32(bytes.data(), 4) <= bytes.size() - 8;
}

// The bytes of a track that are audio, from those its file holds after the
// data chunk header (`after`): the data size when it is given and fits,
// none when a size-0 chunk is followed by what reads as a chunk, else the
// whole frames up to the end of the file (an RF64 size of 0 included).
MTS_MODEL_CODE std::vector<uint8_t> audioBytes(const Track& t, const std::vector<uint8_t>& after) {
  const size_t frameBytes = static_cast<size_t>(t.channels) * t.width;
  if (frameBytes == 0 || t.form == Form::kEmptyBeforeChunk) return {};
  if (t.form == Form::kExact || (t.form == Form::kRf64 && !t.samples.empty())) return t.samples;
  if (t.form == Form::kStreamedZero && chunkFollows(after)) return {};
  return std::vector<uint8_t>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(after.size() / frameBytes * frameBytes));
}

// The track as a PCM WAV (or RF64) file; returns the byte offset of its
// samples, and in *after the file's bytes from there on.
MTS_MODEL_CODE uint32_t writeTrack(const std::string& path, const Track& t, std::vector<uint8_t>* after) {
  const uint32_t sampleBytes = static_cast<uint32_t>(t.samples.size());
  const uint32_t ds64Bytes = t.form == Form::kRf64 ? 8 + 28 : 0;
  std::vector<uint8_t> file(12 + ds64Bytes + 24 + 8 + t.padBytes + 8);
  uint32_t at = 0;
  mts::put_tag(file.data(), at, t.form == Form::kRf64 ? "RF64" : "RIFF");
  mts::put_tag(file.data(), at + 8, "WAVE");
  at = 12;
  if (t.form == Form::kRf64) {  // riffSize, dataSize (64 bits each), sampleCount, no table
    mts::put_tag(file.data(), at, "ds64");
    mts::put_le32(file.data(), at + 4, 28);
    mts::put_le32(file.data(), at + 16, sampleBytes);
    at += ds64Bytes;
  }
  mts::put_tag(file.data(), at, "fmt ");
  mts::put_le32(file.data(), at + 4, 16);
  mts::put_le16(file.data(), at + 8, t.isFloat ? 3 : 1);
  mts::put_le16(file.data(), at + 10, t.channels);
  mts::put_le32(file.data(), at + 12, 48000);
  mts::put_le32(file.data(), at + 16, 48000 * t.channels * t.width);
  mts::put_le16(file.data(), at + 20, t.channels * t.width);
  mts::put_le16(file.data(), at + 22, 8 * t.width);
  at += 24;
  mts::put_tag(file.data(), at, "JUNK");
  mts::put_le32(file.data(), at + 4, t.padBytes);
  at += 8 + t.padBytes;
  uint32_t sizeField = sampleBytes;
  if (t.form == Form::kRf64 || t.form == Form::kStreamedUnknown) sizeField = 0xFFFFFFFF;
  if (t.form == Form::kEmptyBeforeChunk || t.form == Form::kStreamedZero) sizeField = 0;
  if (t.form == Form::kStreamedTooLong) sizeField = sampleBytes + t.tornBytes + 1 + t.padBytes;
  mts::put_tag(file.data(), at, "data");
  mts::put_le32(file.data(), at + 4, sizeField);
  const uint32_t start = at + 8;
  if (t.form == Form::kEmptyBeforeChunk) {
    const char list[] = "LIST\x00\x00\x00\x00";
    file.insert(file.end(), list, list + sizeof list - 1);
  }
  file.insert(file.end(), t.samples.begin(), t.samples.end());
  if (streamed(t.form)) file.resize(file.size() + t.tornBytes, 0xA5);
  if (t.trailer && !streamed(t.form)) {
    const char trailer[] = "LIST\x04\x00\x00\x00iXML";
    file.insert(file.end(), trailer, trailer + sizeof trailer - 1);
  }
  mts::put_le32(file.data(), 4, t.form == Form::kRf64 ? 0xFFFFFFFF : static_cast<uint32_t>(file.size() - 8));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  *after = std::vector<uint8_t>(file.begin() + start, file.end());
  return start;
}

// The session word of a float sample of `width` bytes at p, converted the
// plain way (mts_test::plainFloatWord); a NaN or a value beyond +-1.0 adds
// to *clipped.
MTS_MODEL_CODE uint32_t modelFloatWord(const uint8_t* p, uint32_t width, uint64_t* clipped) {
  double x;
  if (width == 4) {
    float f;
    std::memcpy(&f, p, 4);
    x = f;
  } else {
    std::memcpy(&x, p, 8);
  }
  return mts_test::plainFloatWord(x, clipped);
}

// The session data written out the plain way, sample by sample, and each
// track's clipped float samples.
MTS_MODEL_CODE std::vector<uint8_t> modelData(const std::vector<Track>& tracks, uint32_t channels, uint64_t paddedBytes,
                                              std::vector<uint64_t>* clipped) {
  std::vector<uint8_t> data(static_cast<size_t>(paddedBytes), 0);
  const uint64_t frames = paddedBytes / 4 / channels;
  clipped->assign(tracks.size(), 0);
  uint32_t base = 0;
  for (size_t j = 0; j < tracks.size(); ++j) {
    const Track& t = tracks[j];
    const size_t frameBytes = static_cast<size_t>(t.channels) * t.width;
    const uint64_t audioFrames = frameBytes == 0 ? 0 : t.audio.size() / frameBytes;
    for (uint64_t f = 0; f < audioFrames && t.startFrame + f < frames; ++f) {
      for (uint32_t c = 0; c < t.channels; ++c) {
        const size_t word = static_cast<size_t>(4 * ((t.startFrame + f) * channels + base + c));
        const size_t sample = static_cast<size_t>((f * t.channels + c) * t.width);
        if (t.isFloat) {
          mts::put_le32(data.data(), word, modelFloatWord(&t.audio[sample], t.width, &(*clipped)[j]));
        } else {
          for (uint32_t b = 0; b < t.width; ++b) data[word + 4 - t.width + b] = t.audio[sample + b];
        }
      }
    }
    base += t.channels;
  }
  return data;
}

// Whether the request check accepts what this harness builds: its numbers
// and its tables given back as the list texts a call would pass.
bool accepted(const mts::builder::BuildRequest& r) {
  std::vector<mts_test::Stem> stems;
  for (int32_t j = 0; j < r.n_in_files; ++j) {
    stems.push_back({r.in_files[j], r.in_files_start[j], r.in_files_ch[j], r.in_files_width[j],
                     r.in_files_format[j] == mts::builder::kInputFloat, r.in_files_start_frame[j]});
  }
  mts_test::OptionalLists lists;
  lists.kinds = true;
  lists.startFrames = true;
  mts::builder::BuildArgs a = mts_test::stemBuildArgs(r.sample_rate, r.s_channels, r.total_samples, stems, lists);
  a.out_files_folder.text = r.out_files_folder;
  a.n_files = r.n_files;
  a.n_markers = r.n_markers;
  a.s_name.text = r.s_name;
  a.threads = r.threads;
  mts::builder::BuildRequest parsed;
  return mts::builder::parseBuildRequest(a, &parsed).ok();
}

// What a failing build was, for the report.
void describe(const mts::builder::BuildRequest& r, const std::vector<Track>& tracks,
              const std::vector<uint8_t>& expected, const std::vector<uint8_t>& session) {
  std::fprintf(stderr, "build: %d channels, %d frames, %d workers\n", r.s_channels, r.total_samples, r.threads);
  for (size_t j = 0; j < tracks.size(); ++j) {
    const Track& t = tracks[j];
    std::fprintf(stderr, "track %zu: form %d, %u channels x %u bytes%s, %u frames from %u, pad %u, trailer %d, torn %u\n",
                 j, static_cast<int>(t.form), t.channels, t.width, t.isFloat ? " float" : "", t.frames, t.startFrame,
                 t.padBytes, t.trailer ? 1 : 0, t.tornBytes);
  }
  for (size_t b = 0; b < expected.size(); ++b) {
    if (expected[b] != session[mts::kHeaderBlockBytes + b]) {
      std::fprintf(stderr, "first difference at data byte %zu (word %zu): model %u, session %u\n", b, b / 4,
                   expected[b], session[mts::kHeaderBlockBytes + b]);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t channelChoices[] = {8, 16, 32};
  const int32_t channels = in.PickValueInArray(channelChoices);
  const int32_t framesPerBlock = static_cast<int32_t>(mts::kBlockBytes / 4) / channels;

  const int32_t threads = in.ConsumeIntegralInRange<int32_t>(1, 4);
  const int32_t totalFrames = in.ConsumeIntegralInRange<int32_t>(1, 3 * framesPerBlock + 7);
  const std::string& folder = fuzz::workFolder();
  mts::builder::BuildRequest r = mts_test::oneFileRequest(channels, totalFrames, threads, folder + "/session");
  r.n_markers = 0;
  r.s_name = "fuzz";

  std::vector<Track> tracks;
  uint32_t channelsLeft = static_cast<uint32_t>(channels);
  const uint32_t widthChoices[] = {0, 2, 3, 4};
  const uint32_t floatWidthChoices[] = {4, 8};
  const size_t trackCount = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t j = 0; j < trackCount && channelsLeft > 0; ++j) {
    Track t;
    const Form forms[] = {Form::kExact, Form::kRf64, Form::kEmptyBeforeChunk, Form::kStreamedZero,
                          Form::kStreamedUnknown, Form::kStreamedTooLong};
    t.form = in.PickValueInArray(forms);
    t.channels = in.ConsumeIntegralInRange<uint32_t>(1, channelsLeft < 4 ? channelsLeft : 4);
    channelsLeft -= t.channels;
    t.isFloat = in.ConsumeBool();
    t.width = t.isFloat ? in.PickValueInArray(floatWidthChoices) : in.PickValueInArray(widthChoices);
    t.startFrame = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(r.total_samples) - 1) : 0;
    t.frames = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(r.total_samples) + 9);
    t.padBytes = in.ConsumeIntegralInRange<uint32_t>(0, 3) * 2;
    t.trailer = in.ConsumeBool();
    const uint32_t frameBytes = t.channels * t.width;
    t.tornBytes = frameBytes > 1 ? in.ConsumeIntegralInRange<uint32_t>(0, frameBytes - 1) : 0;
    t.samples = fuzz::takeBytes(in, static_cast<size_t>(t.frames) * t.channels * t.width, static_cast<uint8_t>(j), 7);
    tracks.push_back(std::move(t));
  }

  for (size_t j = 0; j < tracks.size(); ++j) {
    const std::string path = folder + "/track" + std::to_string(j) + ".wav";
    std::vector<uint8_t> after;
    const uint32_t dataStart = writeTrack(path, tracks[j], &after);
    tracks[j].audio = audioBytes(tracks[j], after);
    mts_test::addStem(&r, {path, dataStart, tracks[j].channels, tracks[j].width, tracks[j].isFloat,
                           tracks[j].startFrame});
  }
  std::filesystem::remove_all(r.out_files_folder);
  std::filesystem::create_directory(r.out_files_folder);

  FUZZ_CHECK(accepted(r));
  int64_t slots[mts::kControlSlots] = {};
  mts::builder::BuildResult result;
  const mts::Status status = mts::builder::buildSessionFiles(r, mts::EngineControl{slots}, pthread_create, &result);
  FUZZ_CHECK(status.ok());

  const mts::builder::SessionGeometry g = mts::builder::computeGeometry(channels, r.total_samples, 1);
  const std::vector<uint8_t> session = fuzz::readFile(mts::sessionFilePath(r.out_files_folder, 1));
  FUZZ_CHECK(session.size() == mts::kHeaderBlockBytes + g.padded_bytes);
  std::vector<uint64_t> clipped;
  const std::vector<uint8_t> expected = modelData(tracks, static_cast<uint32_t>(channels), g.padded_bytes, &clipped);
  if (!std::equal(expected.begin(), expected.end(), session.begin() + mts::kHeaderBlockBytes)) {
    describe(r, tracks, expected, session);
    FUZZ_CHECK(!"the session data differs from the model");
  }
  // Samples past the session's end are not in it and not counted.
  for (size_t j = 0; j < tracks.size(); ++j) FUZZ_CHECK(result.clipped_samples[j] == clipped[j]);
  FUZZ_CHECK(fuzz::readFile(r.out_files_folder + "/SE_LOG.BIN").size() == mts::kSessionLogBytes);
  // The counters end at the call's output: the log and the session file, every frame it holds.
  FUZZ_CHECK(slots[mts::kSlotBytesWritten] == static_cast<int64_t>(mts::kSessionLogBytes + session.size()));
  FUZZ_CHECK(slots[mts::kSlotFramesDone] == static_cast<int64_t>(g.total_frames));
  return 0;
}
