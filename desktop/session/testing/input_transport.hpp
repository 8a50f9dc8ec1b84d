#pragma once
// Test support for input: a streaming transport without threads, whose
// session queue the test reads back in the order written, as the writer would.

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/session/record_sink.hpp"
#include "desktop/session/transport.hpp"

namespace corvanta::viewer::testing {

class NullSink final : public RecordSink {
 public:
  void on_audio_record(const DesktopRecord&, uint64_t) override {}
  void on_video_record(const DesktopRecord&, uint64_t) override {}
  DeliverResult deliver_record(DesktopRecord, uint64_t) override { return DeliverResult::Taken; }
  void input_ready(uint64_t) override {}
  void sink_closed() override {}
};

// One 1280x720 display (id 3) that takes every kind of input.
inline desktop::daemon_record::StreamDescription input_stream() {
  desktop::daemon_record::StreamDescription description;
  description.flags = 0x1C;
  description.displays.push_back(desktop::DisplayEntry{.id = 3, .width = 1280, .height = 720});
  description.input_capabilities = desktop::InputCapabilities{.bits = {true, true, true, true}};
  return description;
}

// A transport streaming `stream_id` / `generation` described by input_stream().
inline TransportHandle streaming_input_transport(uint32_t stream_id, uint32_t generation) {
  TransportHandle transport = std::make_shared<TransportShared>(
      "peer", "token", std::make_shared<NullSink>(), nullptr, [] { return uint64_t{0}; }, [](uint8_t) {}, 7);
  if (!send_start_record(transport, stream_id, generation, 1280, 720, 30, 4000, 0x83, 1)) return nullptr;
  TransportLock lock(*transport);
  lock->description = input_stream();
  return transport;
}

// Every record queued since the last call, each completed as if written.
inline std::vector<Bytes> take_written_records(const TransportHandle& transport) {
  TransportLock lock(*transport);
  std::vector<Bytes> out;
  while (auto record = lock->queue.next_outgoing_record(0)) {
    out.push_back(std::move(*record));
    lock->queue.complete_record();
  }
  return out;
}

}  // namespace corvanta::viewer::testing
