// Worker record preparation and the interleave of whole blocks.
#include "interleave_worker.h"

#include <cstddef>
#include <cstring>

#include "le_bytes.h"
#include "session_format.h"

namespace mts {
namespace builder {
namespace {

// Samples are loaded and stored a whole word at a time (loadLe32 and
// storeLe32), four samples per step: on this machine that runs three to four
// times as fast as moving bytes.

// One sample of `width` (2, 3 or 4) bytes, least significant first, as its
// left-justified 32-bit word: the sample fills the word from the top.
template <uint32_t width>
inline uint32_t leftJustified(const uint8_t* s) {
  if (width == 4) return loadLe32(s);
  const uint32_t low = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8;
  if (width == 2) return low << 16;
  return low << 8 | static_cast<uint32_t>(s[2]) << 24;
}

// Four consecutive samples of `width` (2, 3 or 4) bytes, 4 x width bytes
// from `s`, stored as their left-justified words at dst + at0 ... dst + at3.
template <uint32_t width>
inline void storeFour(const uint8_t* s, uint8_t* dst, size_t at0, size_t at1, size_t at2, size_t at3) {
  const uint32_t a = loadLe32(s);
  const uint32_t b = loadLe32(s + 4);
  if (width == 4) {
    storeLe32(dst + at0, a);  // 32-bit samples are their own words
    storeLe32(dst + at1, b);
    storeLe32(dst + at2, loadLe32(s + 8));
    storeLe32(dst + at3, loadLe32(s + 12));
  } else if (width == 2) {
    storeLe32(dst + at0, a << 16);
    storeLe32(dst + at1, a & 0xFFFF0000u);
    storeLe32(dst + at2, b << 16);
    storeLe32(dst + at3, b & 0xFFFF0000u);
  } else {
    const uint32_t c = loadLe32(s + 8);
    storeLe32(dst + at0, a << 8);                             // bytes 0-2
    storeLe32(dst + at1, (a >> 16 & 0x0000FF00u) | b << 16);  // bytes 3-5
    storeLe32(dst + at2, (b >> 8 & 0x00FFFF00u) | c << 24);   // bytes 6-8
    storeLe32(dst + at3, c & 0xFFFFFF00u);                    // bytes 9-11
  }
}

// Copies `frames` frames of one input into its session channels base to
// base + channels - 1.
template <uint32_t width>
void interleaveInput(const uint8_t* slice, uint32_t channels, uint32_t base, int32_t frames, int32_t s_channels,
                     uint8_t* block) {
  const size_t frameBytes = 4 * static_cast<size_t>(s_channels);
  const size_t sliceFrameBytes = static_cast<size_t>(channels) * width;
  const size_t wordBytes = 4 * static_cast<size_t>(channels);
  uint8_t* dst = block + 4 * static_cast<size_t>(base);
  uint8_t* const end = dst + static_cast<size_t>(frames) * frameBytes;
  if (width == 0) {
    for (; dst < end; dst += frameBytes) std::memset(dst, 0, wordBytes);
    return;
  }
  // Mono and stereo: four samples span four or two whole frames.
  const size_t f = frameBytes;
  if (channels == 1) {
    for (; end - dst >= static_cast<ptrdiff_t>(4 * f); dst += 4 * f, slice += 4 * width) {
      storeFour<width>(slice, dst, 0, f, 2 * f, 3 * f);
    }
  } else if (channels == 2) {
    for (; end - dst >= static_cast<ptrdiff_t>(2 * f); dst += 2 * f, slice += 4 * width) {
      storeFour<width>(slice, dst, 0, 4, f, f + 4);
    }
  }
  // Frame by frame: four channels at a time, then the rest one by one.
  for (; dst < end; dst += frameBytes, slice += sliceFrameBytes) {
    uint32_t c = 0;
    for (; c + 4 <= channels; c += 4) storeFour<width>(slice + c * width, dst + 4 * c, 0, 4, 8, 12);
    for (; c < channels; ++c) storeLe32(dst + 4 * c, leftJustified<width>(slice + c * width));
  }
}

// Converts `frames` frames of one float input of `width` (4 or 8) bytes
// per sample into its session channels base to base + channels - 1,
// counting the samples it clips.
template <uint32_t width>
void convertFloatInput(const uint8_t* slice, uint32_t channels, uint32_t base, int32_t frames, int32_t s_channels,
                       uint8_t* block, uint64_t* clipped) {
  const size_t frameBytes = 4 * static_cast<size_t>(s_channels);
  uint8_t* dst = block + 4 * static_cast<size_t>(base);
  for (int32_t f = 0; f < frames; ++f, dst += frameBytes) {
    for (uint32_t c = 0; c < channels; ++c, slice += width) storeLe32(dst + 4 * c, floatWord(loadFloat<width>(slice), clipped));
  }
}

}  // namespace

uint32_t sliceBytes(int32_t s_channels, uint32_t channels, uint32_t width) {
  return channels * framesPerBlock(s_channels) * width;
}

bool prepareRecords(WorkerRecords& out, int32_t threads, int32_t s_channels, int32_t n_in_files,
                    const uint32_t* in_ch, const uint32_t* in_width, int32_t chunkBlocks,
                    const uint32_t* in_format) {
  const size_t records = static_cast<size_t>(threads > 0 ? threads : 0);
  const size_t blocks = static_cast<size_t>(chunkBlocks > 0 ? chunkBlocks : 1);
  size_t recordBytes = roundUpToPage(blocks * kBlockBytes);
  for (int32_t j = 0; j < n_in_files; ++j) {
    recordBytes += roundUpToPage(blocks * sliceBytes(s_channels, in_ch[j], in_width[j]));
  }
  const size_t totalBytes = records * recordBytes;
  out.storage = allocatePages(totalBytes);
  if (!out.storage) return false;
  for (int32_t w = 0; w < threads; ++w) {
    thread_data& r = out.records[w];
    r = thread_data{};
    uint8_t* next = out.storage.get() + static_cast<size_t>(w) * recordBytes;
    r.frames = static_cast<int32_t>(framesPerBlock(s_channels)) * static_cast<int32_t>(blocks);
    r.s_channels = s_channels;
    r.n_in_files = n_in_files;
    r.chunk_blocks = static_cast<int32_t>(blocks);
    r.block_buf = next;
    next += roundUpToPage(blocks * kBlockBytes);
    for (int32_t j = 0; j < n_in_files; ++j) {
      r.in_width[j] = in_width[j];
      r.in_ch[j] = in_ch[j];
      r.in_format[j] = in_format ? in_format[j] : kInputInteger;
      r.in_buf[j] = next;
      next += roundUpToPage(blocks * sliceBytes(s_channels, in_ch[j], in_width[j]));
    }
  }
  return true;
}

void createSF(thread_data* r) {
  if (r->frames <= 0 || r->n_in_files <= 0) return;
  // Block by block, so that the block being filled stays in the core's
  // first-level cache while every input is copied into it.
  const int32_t tileFrames = static_cast<int32_t>(framesPerBlock(r->s_channels));
  for (int32_t first = 0; first < r->frames; first += tileFrames) {
    const int32_t frames = r->frames - first < tileFrames ? r->frames - first : tileFrames;
    uint8_t* block = r->block_buf + static_cast<size_t>(first) * 4 * static_cast<size_t>(r->s_channels);
    uint32_t base = 0;
    for (int32_t j = 0; j < r->n_in_files; ++j) {
      const uint32_t channels = r->in_ch[j];
      const uint8_t* slice = r->in_buf[j] + static_cast<size_t>(first) * channels * r->in_width[j];
      if (r->in_format[j] == kInputFloat) {
        if (r->in_width[j] == 4) convertFloatInput<4>(slice, channels, base, frames, r->s_channels, block, &r->clipped[j]);
        if (r->in_width[j] == 8) convertFloatInput<8>(slice, channels, base, frames, r->s_channels, block, &r->clipped[j]);
        base += channels;
        continue;
      }
      switch (r->in_width[j]) {
        case 0: interleaveInput<0>(slice, channels, base, frames, r->s_channels, block); break;
        case 2: interleaveInput<2>(slice, channels, base, frames, r->s_channels, block); break;
        case 3: interleaveInput<3>(slice, channels, base, frames, r->s_channels, block); break;
        case 4: interleaveInput<4>(slice, channels, base, frames, r->s_channels, block); break;
        default: break;  // any other width code writes nothing
      }
      base += channels;
    }
  }
}

}  // namespace builder
}  // namespace mts
