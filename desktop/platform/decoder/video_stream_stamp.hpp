#pragma once
// The identity of one configuration of a host's video stream. Frames and
// entries stamped otherwise than the current configuration are stale.

#include <cstdint>

#include "desktop/core/daemon_records.hpp"

namespace corvanta::viewer {

struct VideoStreamStamp {
  // Fixed per stream state and never shared by two live ones; compared only.
  const void* identity = nullptr;
  uint64_t epoch = 0;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
  friend bool operator==(const VideoStreamStamp&, const VideoStreamStamp&) = default;
};

// One received video frame, as the wire decoded it.
using EncodedFrame = desktop::daemon_record::VideoFrame;
using VideoFormatRecord = desktop::daemon_record::VideoFormat;

}  // namespace corvanta::viewer
