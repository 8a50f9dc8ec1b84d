#pragma once
// How a desktop transport gives away what it reads: every record read on
// either connection is shown to the sink first, then the ones worth keeping
// are delivered (which may wait for room), and the sink learns when input
// room was freed and when the transport is done with it.

#include <cstdint>

#include "desktop/core/desktop_record.hpp"

namespace corvanta::viewer {

using desktop::Bytes;
using desktop::DesktopRecord;

enum class DeliverResult : uint8_t { Taken = 0, TooLarge = 1, SinkClosed = 2 };

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void on_audio_record(const DesktopRecord& record, uint64_t instance) = 0;
  virtual void on_video_record(const DesktopRecord& record, uint64_t instance) = 0;
  virtual DeliverResult deliver_record(DesktopRecord record, uint64_t instance) = 0;
  virtual void input_ready(uint64_t instance) = 0;
  virtual void sink_closed() = 0;
};

}  // namespace corvanta::viewer
