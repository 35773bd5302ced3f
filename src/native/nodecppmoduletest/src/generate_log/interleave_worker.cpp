// Worker record preparation and the interleave of one block.
#include "interleave_worker.h"

#include <cstring>

#include "le_bytes.h"
#include "session_format.h"

namespace mts {
namespace builder {
namespace {

int32_t framesPerBlock(int32_t s_channels) {
  if (s_channels == 8) return 1024;
  if (s_channels == 16) return 512;
  return 256;
}

// Copies one input's channels into their session channels: each sample of
// `width` bytes becomes the top bytes of its little-endian 32-bit word.
template <uint32_t width>
void interleaveInput(const uint8_t* slice, uint32_t channels, uint32_t base, int32_t frames, int32_t s_channels,
                     uint8_t* block) {
  const size_t frameBytes = 4 * static_cast<size_t>(s_channels);
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t* src = slice + static_cast<size_t>(i) * channels * width;
    uint8_t* dst = block + static_cast<size_t>(i) * frameBytes + 4 * static_cast<size_t>(base);
    for (uint32_t c = 0; c < channels; ++c, src += width, dst += 4) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < width; ++b) word |= static_cast<uint32_t>(src[b]) << (8 * (4 - width + b));
      put_le32(dst, 0, word);
    }
  }
}

}  // namespace

uint32_t sliceBytes(int32_t s_channels, uint32_t channels, uint32_t width) {
  return channels * static_cast<uint32_t>(static_cast<int32_t>(kBlockBytes) / s_channels) * width / 4;
}

void prepareRecords(WorkerRecords& out, int32_t threads, int32_t s_channels, int32_t n_in_files,
                    const uint32_t* in_ch, const uint32_t* in_width) {
  const size_t records = static_cast<size_t>(threads > 0 ? threads : 0);
  size_t slicesPerRecord = 0;
  for (int32_t j = 0; j < n_in_files; ++j) slicesPerRecord += sliceBytes(s_channels, in_ch[j], in_width[j]);
  // The blocks of all records lie one after the other, so that a batch's
  // blocks can be appended to the session file in one write.
  out.storage.assign(records * (kBlockBytes + slicesPerRecord), 0);
  uint8_t* next = out.storage.data() + records * kBlockBytes;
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
    r.block_buf = out.storage.data() + static_cast<size_t>(w) * kBlockBytes;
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

}  // namespace builder
}  // namespace mts
