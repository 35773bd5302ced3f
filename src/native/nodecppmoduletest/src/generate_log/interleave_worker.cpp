// Worker record preparation and the interleave of one block.
#include "interleave_worker.h"

#include <cstring>

#include "session_format.h"

namespace mts {
namespace {

int32_t framesPerBlock(int32_t s_channels) {
  if (s_channels == 8) return 1024;
  if (s_channels == 16) return 512;
  return 256;
}

// Copies one input's channels into their session channels, `width` bytes
// per sample placed in the top bytes of each 4-byte word.
template <uint32_t width>
void interleaveInput(const uint8_t* slice, uint32_t channels, uint32_t base, int32_t frames, int32_t s_channels,
                     uint8_t* block) {
  const size_t frameWords = static_cast<size_t>(s_channels);
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t* src = slice + static_cast<size_t>(i) * channels * width;
    uint8_t* dst = block + 4 * (static_cast<size_t>(i) * frameWords + base);
    for (uint32_t c = 0; c < channels; ++c, src += width, dst += 4) {
      if (width == 0) {
        std::memset(dst, 0, 4);
      } else {
        for (uint32_t b = 0; b < 4 - width; ++b) dst[b] = 0;
        for (uint32_t b = 0; b < width; ++b) dst[4 - width + b] = src[b];
      }
    }
  }
}

}  // namespace

uint32_t sliceBytes(int32_t s_channels, uint32_t channels, uint32_t width) {
  return channels * static_cast<uint32_t>(static_cast<int32_t>(kBlockBytes) / s_channels) * width / 4;
}

void prepareRecords(WorkerRecords& out, int32_t threads, int32_t s_channels, int32_t n_in_files,
                    const uint32_t* in_ch, const uint32_t* in_width) {
  size_t perRecord = kBlockBytes;
  for (int32_t j = 0; j < n_in_files; ++j) perRecord += sliceBytes(s_channels, in_ch[j], in_width[j]);
  out.storage.assign(perRecord * static_cast<size_t>(threads > 0 ? threads : 0), 0);
  uint8_t* next = out.storage.data();
  for (int32_t w = 0; w < threads; ++w) {
    thread_data& r = out.records[w];
    r = thread_data{};
    r.id = w;
    r.frames = framesPerBlock(s_channels);
    r.s_channels = s_channels;
    r.n_in_files = n_in_files;
    for (int32_t j = 0; j < n_in_files; ++j) {
      r.in_width[j] = in_width[j];
      r.in_ch[j] = in_ch[j];
      r.in_buf[j] = next;
      next += sliceBytes(s_channels, in_ch[j], in_width[j]);
    }
    r.block_buf = next;
    next += kBlockBytes;
  }
}

void createSF(thread_data* r) {
  if (r->frames <= 0 || r->n_in_files <= 0) return;
  uint32_t base = 0;
  for (int32_t j = 0; j < r->n_in_files; ++j) {
    const uint32_t channels = r->in_ch[j];
    switch (r->in_width[j]) {
      case 0: interleaveInput<0>(r->in_buf[j], channels, base, r->frames, r->s_channels, r->block_buf); break;
      case 2: interleaveInput<2>(r->in_buf[j], channels, base, r->frames, r->s_channels, r->block_buf); break;
      case 3: interleaveInput<3>(r->in_buf[j], channels, base, r->frames, r->s_channels, r->block_buf); break;
      case 4: interleaveInput<4>(r->in_buf[j], channels, base, r->frames, r->s_channels, r->block_buf); break;
      default: break;  // any other width code writes nothing
    }
    base += channels;
  }
}

}  // namespace mts
