// Session geometry: how a recording of C channels and T frames is laid out
// in blocks and divided among N session files.
#pragma once

#include <cstdint>

#include "session_format.h"

namespace mts {
namespace builder {

struct SessionGeometry {
  uint64_t padded_bytes;      // the recording's C x T words, rounded up to whole blocks
  uint64_t total_frames;      // frames in padded_bytes
  uint64_t log_frames;        // frames in padded_bytes less one block (session log word 6)
  uint64_t full_file_words;   // kFullFileWords (file slot of every full file)
  uint64_t full_file_frames;  // kFullFileWords / C
  uint64_t last_frames;       // frames of the last file (file slot 255)
  uint64_t last_bytes;        // data bytes of the last file
  uint64_t last_file_words;   // file slot of the last file
  uint64_t last_blocks;       // blocks of sample data in the last file
};

// All arithmetic is unsigned 64-bit, the arguments sign-extended from 32
// bits, as the session log and headers expect. `channels` must not be 0.
SessionGeometry computeGeometry(int32_t channels, int32_t totalFrames, int32_t fileCount);

// The number of session files a recording needs: the N for which
// last_frames lies between 1 and full_file_frames. 0 when T < 1.
int32_t filesNeeded(int32_t channels, int32_t totalFrames);

}  // namespace builder
}  // namespace mts
