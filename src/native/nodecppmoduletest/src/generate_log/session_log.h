// The session log "SE_LOG.BIN": a fixed 2,048-byte record of the session's
// parameters, file sizes, markers and name.
#pragma once

#include <cstdint>
#include <string>

#include "engine_control.h"
#include "positional_io.h"
#include "status.h"
#include "session_geometry.h"

namespace mts {
namespace builder {

// kSessionLogBytes (2,048), kMaxMarkers and kSessionNameBytes come from
// src/shared/engine-facts.json (engine_facts.h, through status.h).
// The name field: the name's 18 bytes and a terminating zero.
constexpr size_t kNameBytes = kSessionNameBytes + 1;

struct SessionLogFields {
  int32_t s_log_word;
  int32_t s_channels;
  int32_t sample_rate;
  int32_t n_files;
  int32_t n_markers;
  SessionGeometry geometry;
  const int32_t* markers;  // kMaxMarkers entries, whole seconds
  std::string name;        // at most 18 bytes are stored
};

// Encodes the 2,048-byte log record into `out`.
void encodeSessionLog(const SessionLogFields& fields, uint8_t out[kSessionLogBytes]);

constexpr const char* kSessionLogName = "SE_LOG.BIN";

// Creates "SE_LOG.BIN" in `folder` (refusing an existing one) and writes the record.
Status writeSessionLog(const HeldFolder& folder, const SessionLogFields& fields, const EngineControl& control);

std::string sessionLogPath(const std::string& folder);

}  // namespace builder
}  // namespace mts
