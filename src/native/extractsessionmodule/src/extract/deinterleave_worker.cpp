// De-interleave worker: record preparation runs on the JavaScript thread,
// extractThd on a worker thread of the extraction driver. extractThd has no
// access to JavaScript, files or anything beyond the record it is given.
#include "deinterleave_worker.h"

namespace mts {

WorkerRecords prepareRecords(int32_t workers, int32_t session_ch) {
  const size_t channelBytes = static_cast<size_t>(kSampleBytes) * framesPerPiece(session_ch);
  const size_t recordBytes = kPieceBytes + static_cast<size_t>(session_ch) * channelBytes;
  WorkerRecords owner;
  owner.memory.reset(new uint8_t[static_cast<size_t>(workers) * recordBytes]());
  owner.records.assign(static_cast<size_t>(workers), thread_data{});
  uint8_t* next = owner.memory.get();
  for (int32_t k = 0; k < workers; ++k) {
    thread_data& td = owner.records[static_cast<size_t>(k)];
    td.id = k;
    td.session_ch = session_ch;
    td.piece_buf = next;
    next += kPieceBytes;
    for (int32_t c = 0; c < session_ch; ++c, next += channelBytes) td.channel_buf[c] = next;
  }
  return owner;
}

void extractThd(thread_data* td) {
  const int32_t channels = td->session_ch;
  const uint32_t frameCount = framesPerPiece(channels);
  const uint8_t* word = td->piece_buf;
  for (uint32_t frame = 0; frame < frameCount; ++frame) {
    const size_t sampleOffset = static_cast<size_t>(kSampleBytes) * frame;
    for (int32_t c = 0; c < channels; ++c, word += kWordBytes) {
      uint8_t* sample = td->channel_buf[c] + sampleOffset;
      // word[0], the least significant byte, lies below the 24 bits kept.
      sample[0] = word[1];
      sample[1] = word[2];
      sample[2] = word[3];
    }
  }
}

}  // namespace mts
