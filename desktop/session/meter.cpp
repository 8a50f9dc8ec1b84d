/*
 * Keeps the byte and video frame totals of whichever transport is bound, and wraps a record sink
 * so that records shown to it are counted before they go on. The binding and the totals share one
 * mutex. Rebinding leaves the totals as they are.
 */
#include "desktop/session/meter.hpp"

#include <limits>

namespace corvanta::viewer {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Compares before adding, since unsigned addition would wrap: with b = 5, an a above the maximum
  // minus 5 gives the maximum.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

void Meter::attach(std::optional<uint64_t> instance) { state_.lock("stream meter")->bound = instance; }

void Meter::count(uint64_t instance, uint64_t payload_length, uint8_t kind) {
  auto state = state_.lock("stream meter");
  // Under the same lock as the binding, so a transport that was just unbound
  // is never counted.
  if (state->bound != instance) return;
  state->totals.bytes = saturating_add(state->totals.bytes, saturating_add(payload_length, desktop::kRecordHeaderSize));
  if (kind == desktop::record_kind::VideoFrame) state->totals.video_frames = saturating_add(state->totals.video_frames, 1);
}

MeterTotals Meter::snapshot() { return state_.lock("stream meter")->totals; }

void MeteredSink::on_audio_record(const DesktopRecord& record, uint64_t instance) {
  meter_->count(instance, record.payload.size(), record.kind);
  inner_->on_audio_record(record, instance);
}

void MeteredSink::on_video_record(const DesktopRecord& record, uint64_t instance) {
  meter_->count(instance, record.payload.size(), record.kind);
  inner_->on_video_record(record, instance);
}

DeliverResult MeteredSink::deliver_record(DesktopRecord record, uint64_t instance) {
  // Not counted here: the transport has already shown this record to the sink, which counted it
  // then.
  return inner_->deliver_record(std::move(record), instance);
}

void MeteredSink::input_ready(uint64_t instance) { inner_->input_ready(instance); }

void MeteredSink::sink_closed() { inner_->sink_closed(); }

}  // namespace corvanta::viewer
