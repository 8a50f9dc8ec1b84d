#pragma once
// Counts what the transports of one remote host receive (bytes as framed and
// video frames), so the viewer can show the session's rates. The meter
// outlives sessions: each transport binds it to itself, and records of any
// other transport are not counted.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/sync.hpp"
#include "desktop/session/record_sink.hpp"

namespace corvanta::viewer {

struct MeterTotals {
  uint64_t bytes = 0;
  uint64_t video_frames = 0;
  friend bool operator==(const MeterTotals&, const MeterTotals&) = default;
};

class Meter {
 public:
  void attach(std::optional<uint64_t> instance);
  void count(uint64_t instance, uint64_t payload_length, uint8_t kind);
  MeterTotals snapshot();

 private:
  struct State {
    std::optional<uint64_t> bound;
    MeterTotals totals;
  };
  Mutex<State> state_;
};

// Passes every call through to the session's sink, counting the records read
// on either connection on the way.
class MeteredSink final : public RecordSink {
 public:
  MeteredSink(std::shared_ptr<RecordSink> inner, std::shared_ptr<Meter> meter)
      : inner_(std::move(inner)), meter_(std::move(meter)) {}

  void on_audio_record(const DesktopRecord& record, uint64_t instance) override;
  void on_video_record(const DesktopRecord& record, uint64_t instance) override;
  DeliverResult deliver_record(DesktopRecord record, uint64_t instance) override;
  void input_ready(uint64_t instance) override;
  void sink_closed() override;

 private:
  std::shared_ptr<RecordSink> inner_;
  std::shared_ptr<Meter> meter_;
};

}  // namespace corvanta::viewer
