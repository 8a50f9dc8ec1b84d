/*
 * Moves events from the session queues through the engine to the sink, and keeps each host's meter
 * text current. A pump pass runs due delayed events first, then serves one session at a time in
 * rotation until nothing can be served or its budget is spent. A record is applied to the engine,
 * fenced if needed, and then delivered; if the sink refuses it, it is parked and its session waits
 * behind it. Calls to the engine can change hosts and sessions, so entries are looked up again
 * afterwards.
 */
#include <cstdio>
#include <cstdlib>

#include "desktop/core/desktop_texts.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {
namespace {

namespace dr = desktop::daemon_record;

// Records the engine cannot use while it waits for a new stream description.
bool dropped_while_awaiting(uint8_t kind) {
  namespace record_kind = desktop::record_kind;
  // VideoFormat is not in this set, so a new format still reaches the sink during the wait.
  return kind == record_kind::VideoFrame || (kind >= record_kind::AudioFormat && kind <= record_kind::kLastDaemonKind);
}

// The fence byte a decoded record orders the engine's view with, if any.
std::optional<uint8_t> record_fence(const desktop::DaemonRecord& record, uint8_t stream_state) {
  if (std::holds_alternative<dr::VideoFormat>(record)) return 1;
  if (std::holds_alternative<dr::GenerationChange>(record)) return 0;
  if (auto* description = std::get_if<dr::StreamDescription>(&record)) {
    bool grants_input = (description->flags & desktop::description_flag::DisplayOffered) != 0 &&
                        !description->displays.empty();
    // Only a description that grants input to a stream already running goes unfenced; the same
    // description arriving in another state gives 1.
    if (!grants_input || stream_state != kStreamRunning) return 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SinkEvent> ViewerOwner::deliver(SinkEvent event) {
  auto sink = shared_->sink->borrow_mut();
  // An empty result means the sink took the event; otherwise the refused event comes back to the
  // caller.
  return (*sink)->deliver(std::move(event));
}

void ViewerOwner::deliver_priority(SinkEvent event, const char* refusal) {
  // A priority event has no parking place, so a refusal ends the process instead of losing the
  // event.
  if (deliver(std::move(event))) {
    std::fprintf(stderr, "desktop: %s\n", refusal);
    std::abort();
  }
}

void ViewerOwner::drop_matching_entries(const HostKey& key, uint64_t kind, uint64_t data) {
  std::erase_if(delayed_, [&](const DelayedEvent& e) { return e.host == key && e.kind == kind && e.data == data; });
}

void ViewerOwner::post_delayed_event(const HostKey& key, uint64_t kind, uint64_t data, double delay) {
  // Posting again replaces the earlier entry and restarts its delay: 0.5 s followed at once by 1.0
  // s leaves one entry, due after 1.0 s.
  drop_matching_entries(key, kind, data);
  delayed_.push_back({kind, data, key, delay + now()});
}

bool ViewerOwner::handle_session_event(const SlotKey& slot, const SessionTokenRef& token, SessionEvent event) {
  const auto& [host, generation] = slot;
  // Gives the entry only while the host is still on this generation and its slot holds this token.
  // It is called again after steps that may end or replace the session, so no old pointer is used.
  auto current = [&]() -> HostEntry* {
    HostEntry* entry = host_entry(host);
    if (!entry || entry->session != generation) return nullptr;
    auto found = find_session_slot(host);
    return found && found->token == token ? entry : nullptr;
  };
  if (!current()) return false;
  drain_host_revocations();
  if (auto* status = std::get_if<session_event::Status>(&event)) {
    namespace stream_status = desktop::stream_status;
    // Codes above Ended are folded into AudioEnded before the engine or the sink sees them: 200
    // becomes 14, while 13 stays 13.
    uint8_t code = status->code <= stream_status::Ended ? status->code : uint8_t{stream_status::AudioEnded};
    if (HostEntry* entry = current()) {
      set_phase(2);
      engine_->stream_status(*entry, *this, generation, code);
      set_phase(3);
    }
    (void)deliver(sink_event::StreamStatus{host, token, generation, code});
    return true;
  }
  // Notices bypass the engine. A refused notice or status is dropped, as only records are parked.
  if (std::holds_alternative<session_event::Notice>(event)) {
    (void)deliver(sink_event::StreamNotice{host, token, generation});
    return true;
  }
  auto& received = std::get<session_event::Record>(event);
  auto decoded = desktop::decode_daemon_record(received.record.kind, received.record.payload);
  HostEntry* entry = current();
  if (!entry) return true;
  if (!decoded) {
    // As if the daemon had ended the session; the transport is left to the engine.
    apply_with_phase(*entry, generation, dr::SessionEnd{desktop::end_reason::IncompatibleVersions, 0, 0});
    return true;
  }
  // The state the record arrived in, before the engine's reaction to it.
  uint8_t arrival_state = entry->stream_state;
  // The engine reacts before the sink sees the record, so the checks below work on the state this
  // record has led to.
  apply_with_phase(*entry, generation, *decoded);
  // The fence has to reach the sink ahead of the record it belongs to.
  if (auto fence = record_fence(*decoded, arrival_state)) {
    deliver_priority(sink_event::PriorityFence{host, token, generation, generation, *fence},
                     "a native fence cannot be backpressured");
  }
  // Applying the record may have removed the host or moved it to another generation; the record
  // then goes no further.
  entry = host_entry(host);
  if (!entry || entry->session != generation) return true;
  if (entry->stream_state == kStreamAwaitingDescription && dropped_while_awaiting(received.record.kind)) return true;
  auto identity = received.identity;
  sink_event::Record out{host, token, generation, std::move(received.record), received.identity};
  if (auto refused = deliver(std::move(out))) {
    // The sink hands back the same record, which waits under its slot for the next attempt. It has
    // already been applied and fenced, so the retry only delivers it.
    parked_[slot] = Parked{token, std::get<sink_event::Record>(std::move(*refused))};
  } else {
    // Acknowledged only once the sink has the record; a parked one is acknowledged when its retry
    // succeeds.
    acknowledge_stream_identity(host, token, generation, identity);
  }
  return true;
}

uint64_t ViewerOwner::pump_session_events() {
  drain_host_revocations();
  refresh_host_meters();
  {
    auto slots = shared_->slots->borrow_mut();
    // Parked records of slots that no longer exist would never be retried, so they are dropped
    // here.
    std::erase_if(parked_, [&](const auto& item) { return !slots->contains(item.first); });
  }
  uint64_t handled = 0;
  for (;;) {
    drain_host_revocations();
    double t = now();
    // Takes the first due entry in posting order, not the one with the earliest due time.
    auto due = std::find_if(delayed_.begin(), delayed_.end(), [&](const DelayedEvent& e) { return e.due <= t; });
    if (due != delayed_.end()) {
      // Moved out and erased before the engine runs, because the engine gets this owner and may
      // post or drop entries, which would invalidate the iterator.
      DelayedEvent event = std::move(*due);
      delayed_.erase(due);
      engine_->delayed_event(*this, event.host, event.kind, event.data);
      ++handled;
    } else {
      struct Candidate {
        SlotKey key;
        SessionTokenRef token;
        std::shared_ptr<SessionQueue> queue;  // null: admission was refused
      };
      // A copy of the slots, so that the borrow has ended when delivery and the engine need them.
      // The shared pointer keeps a queue alive even if its slot goes away meanwhile.
      std::vector<Candidate> candidates;
      {
        auto slots = shared_->slots->borrow_mut();
        for (const auto& [key, slot] : *slots) {
          candidates.push_back({key, slot.token, slot.transport ? slot.transport->queue : nullptr});
        }
      }
      uint64_t n = candidates.size();
      if (n == 0) break;
      bool served = false;
      for (uint64_t j = 0; j < n && !served; ++j) {
        // Starts at the cursor and wraps: with three sessions and a cursor of 1 the order is 1, 2,
        // 0. A cursor of 3 wraps to 0.
        uint64_t i = (j + pump_cursor_) % n;
        const Candidate& candidate = candidates[i];
        // Extracting removes the parked record. If its token is no longer the slot's, it is
        // discarded and the queue is read instead.
        if (auto parked = parked_.extract(candidate.key)) {
          auto still_current = [&] {
            auto slots = shared_->slots->borrow_mut();
            auto it = slots->find(candidate.key);
            return it != slots->end() && it->second.token == parked.mapped().token;
          }();
          if (still_current) {
            auto identity = parked.mapped().event.identity;
            auto token = parked.mapped().token;
            if (auto refused = deliver(std::move(parked.mapped().event))) {
              // Refused again: put it back and skip this session's queue, so that a newer record
              // cannot overtake it.
              parked_[candidate.key] = Parked{token, std::get<sink_event::Record>(std::move(*refused))};
              continue;
            }
            acknowledge_stream_identity(candidate.key.first, token, candidate.key.second, identity);
            pump_cursor_ = i + 1;
            ++handled;
            served = true;
            break;
          }
        }
        std::optional<SessionEvent> event;
        if (!candidate.queue) {
          // A slot without a transport has no queue to report its end, so a lost-transport status
          // is made up for it.
          event = session_event::Status{desktop::stream_status::of(desktop::DesktopOpenOutcome::TransportLost)};
        } else {
          // A zero timeout polls, so an idle session does not hold up the others.
          event = candidate.queue->wait_session_event(std::chrono::nanoseconds(0));
          if (!event) continue;
        }
        pump_cursor_ = i + 1;
        handle_session_event(candidate.key, candidate.token, std::move(*event));
        refresh_host_meters();
        ++handled;
        served = true;
      }
      // No session had an event that could move: the queues were empty or their parked records
      // were refused again.
      if (!served) break;
    }
    // Delayed events count against the budget as well as session events.
    if (handled >= limits_.events_per_pump) {
      refresh_host_meters();
      return handled;
    }
  }
  refresh_host_meters();
  return handled;
}

bool ViewerOwner::meter_unlocked() {
  // The source is asked at most once and its answer kept; without a source the answer is false.
  if (!meter_unlocked_) meter_unlocked_ = meter_unlocked_source_ ? meter_unlocked_source_() : false;
  return *meter_unlocked_;
}

MeterReport ViewerOwner::session_meter_report(const HostKey& key) {
  HostEntry* entry = host_entry(key);
  if (!entry) return {};
  bool streaming = !pending_host_revocation(key) && entry->stream_state == kStreamRunning;
  uint32_t width = entry->video_width;
  uint32_t height = entry->video_height;
  bool visible = entry->meter_visible;
  uint8_t flag = entry->meter_state == 2 ? 0 : entry->meter_mode == 3 ? 1 : 0;
  HostMeterCell cell;
  {
    auto meters = shared_->meters->borrow_mut();
    auto it = meters->find(key);
    if (it == meters->end()) return {};
    // Copying the cell lets the borrow of the map end before the cell itself is borrowed.
    cell = it->second;
  }
  bool unlocked = meter_unlocked();
  auto meter = cell->borrow_mut();
  MeterTotals totals = meter->transport_meter->snapshot();
  double t = now();
  // A cached_unlock of 2 can never match, so such a cell gets its text built.
  bool cached_matches = meter->cached_unlock != 2 && meter->cached_width == width && meter->cached_height == height &&
                        meter->cached_unlock == (unlocked ? 1 : 0);
  if (!meter->running && streaming) {
    meter->running = true;
    meter->start = meter->last_sample = t;
    // The current totals become the baseline, so traffic from before this start does not inflate
    // the first rate.
    meter->last_bytes = totals.bytes;
    meter->last_frames = totals.video_frames;
    meter->has_rates = false;
  } else if (meter->running && streaming && t - meter->last_sample >= 1.0) {
    double elapsed = t - meter->last_sample;
    // A total below the last sample counts as no progress, where the unsigned subtraction would
    // wrap. For example, 1,000,000 new bytes over 1.0 s give 8.0 in bitrate.
    uint64_t bytes = totals.bytes >= meter->last_bytes ? totals.bytes - meter->last_bytes : 0;
    uint64_t frames = totals.video_frames >= meter->last_frames ? totals.video_frames - meter->last_frames : 0;
    meter->bitrate = static_cast<double>(bytes) * 8 / elapsed / 1e6;
    meter->frame_rate = static_cast<double>(frames) / elapsed;
    meter->has_rates = true;
    meter->last_sample = t;
    meter->last_bytes = totals.bytes;
    meter->last_frames = totals.video_frames;
  } else if (meter->running && !streaming) {
    // Adds the finished span to the earlier ones; a clock that went backwards adds zero.
    meter->total += std::max(t - meter->start, 0.0);
    meter->running = false;
    meter->has_rates = false;
  } else if (cached_matches) {
    // Reached only when no sample is due and the streaming state has not changed, so the text
    // stays still between samples. Other paths fall through and rebuild it.
    return {visible && meter->cached_text ? std::optional(*meter->cached_text) : std::nullopt, flag};
  }
  desktop::HostMeter timing{meter->has_rates, meter->running, meter->start,
                            meter->total,     meter->bitrate, meter->frame_rate};
  auto text = desktop::session_meter_text(timing, width, height, totals.bytes, t, unlocked);
  // Stored even while hidden, so that making the meter visible can show it without a rebuild.
  meter->cached_text = text ? std::make_shared<const std::string>(*text) : nullptr;
  meter->cached_width = width;
  meter->cached_height = height;
  meter->cached_unlock = unlocked ? 1 : 0;
  return {visible ? text : std::nullopt, flag};
}

void ViewerOwner::refresh_host_meters() {
  // The keys are copied first because each report borrows the meter map itself.
  std::vector<HostKey> keys;
  {
    auto meters = shared_->meters->borrow_mut();
    for (const auto& [key, cell] : *meters) keys.push_back(key);
  }
  for (const auto& key : keys) (void)session_meter_report(key);
}

}  // namespace corvanta::viewer
