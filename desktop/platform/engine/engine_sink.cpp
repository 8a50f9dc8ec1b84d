/*
 * Passes each event to the window input, the audio table and the presenter, in that order, and
 * skips targets that are not set. An empty result means the event was consumed, which includes
 * having no presenter to take it.
 */
#include "desktop/platform/engine/engine_sink.hpp"

namespace corvanta::viewer {

std::optional<SinkEvent> forward_engine_notification(EngineSinkTargets& targets, SinkEvent event) {
  if (targets.window_input) targets.window_input(event);
  if (targets.audio) {
    if (auto* record = std::get_if<sink_event::Record>(&event)) {
      namespace record_kind = desktop::record_kind;
      const bool sound =
          record->record.kind == record_kind::AudioFormat || record->record.kind == record_kind::AudioPacket;
      auto table = targets.audio->borrow_mut();
      // The table receives a pointer into the event, so the event may be moved on only after this
      // call.
      table->route_audio_record(AudioRouted{record->host, {record->token, record->generation}, &record->record});
      if (sound) return std::nullopt;
    } else if (auto* status = std::get_if<sink_event::StreamStatus>(&event);
               status && desktop::stream_status::ends_stream(status->code)) {
      auto table = targets.audio->borrow_mut();
      // The null record marks this as a stream end.
      table->route_audio_record(AudioRouted{status->host, {status->token, status->generation}, nullptr, status->code});
    }
  }
  if (!targets.presenter) return std::nullopt;
  auto presenter = targets.presenter->borrow_mut();
  if (!*presenter) return std::nullopt;
  return (*presenter)->deliver_media_event(std::move(event));
}

}  // namespace corvanta::viewer
