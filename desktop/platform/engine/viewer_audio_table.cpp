/*
 * Keeps the sound state of each host and drives its audio worker. route_audio_record stores
 * descriptions and formats, feeds packets to the open sink and stops the output when the stream
 * changes. update_host_audio then starts a worker, opens a sink for the stored format and switches
 * it between held and playing. Replaced workers wait in retiring_ until sweep_retiring_audio hands
 * them on. A sink exists only alongside a worker, so code that drops the worker must drop the sink
 * too.
 */
#include "desktop/platform/engine/viewer_audio_table.hpp"

#include <limits>

#include "desktop/core/audio_records.hpp"

namespace corvanta::viewer {

namespace {

namespace dr = desktop::daemon_record;
namespace record_kind = desktop::record_kind;
namespace description_flag = desktop::description_flag;

// Matches neither wanted state, 0 for held or 1 for playing, so the next update with an open sink
// sees a difference and sends a command.
constexpr uint8_t kNoOutput = 2;
constexpr uint8_t kStopForNewFormat = 1;
constexpr uint8_t kStopForInvalidFormat = 2;
constexpr uint8_t kPacketQueueFull = 1;

}  // namespace

// A failed clear outranks the end of the thread, so such a worker is not reported as cleared once
// it exits. Error and state are separate: a worker may carry a failure and still be running.
AudioWorkerStatus audio_worker_status(const audio::AudioWorkerHandle& worker) {
  const audio::AudioWorkerSnapshot snapshot = audio::audio_worker_snapshot(worker);
  AudioWorkerStatus status;
  status.error = snapshot.failure ? snapshot.failure->code : desktop::kNoAudioFailure;
  if (snapshot.status.kind == audio::kStatusClearFailed) {
    status.state = kWorkerClearFailed;
  } else {
    // The worker clears the device on its way out; an ended thread has done so.
    status.state = worker.thread_finished() ? kWorkerCleared : kWorkerRunning;
  }
  return status;
}

const HostAudio* ViewerAudioTable::entry(const HostKey& host) const {
  auto found = entries_.find(host);
  return found == entries_.end() ? nullptr : &found->second;
}

// Drops the sink but keeps the worker, so packets are ignored until update_host_audio opens
// another sink on it. The stored format is left alone here.
void ViewerAudioTable::stop_output(HostAudio& entry, uint8_t reason) {
  if (!entry.worker) return;
  audio::set_audio_command(*entry.worker, reason);
  entry.sink.reset();
  entry.output_state = kNoOutput;
  entry.restart_needed = true;
}

void ViewerAudioTable::retire_worker(HostAudio& entry) {
  entry.sink.reset();
  entry.output_state = kNoOutput;
  if (!entry.worker) return;
  audio::close_audio_worker(*entry.worker);
  retiring_.push_back(AudioWorkerSlot{std::move(*entry.worker), true});
  // The optional still counts as set after its value was moved out, so it has to be reset before a
  // successor can be started.
  entry.worker.reset();
  entry.ledger.reset();
}

void ViewerAudioTable::route_audio_record(const AudioRouted& routed) {
  // Handled before an entry is made, so the end of an unknown host's stream leaves nothing behind.
  if (!routed.record) {
    end_host_audio(routed.host, routed.stream, routed.end_code);
    return;
  }
  // Another stream from the same host retires the whole entry, so description, format, held flag
  // and counters start afresh below.
  if (auto found = entries_.find(routed.host); found != entries_.end() && !(found->second.stream == routed.stream)) {
    retire_host_audio(routed.host);
  }
  auto [it, created] = entries_.try_emplace(routed.host);
  HostAudio& entry = it->second;
  if (created) entry.stream = routed.stream;
  const DesktopRecord& record = *routed.record;

  if (record.kind == record_kind::StreamDescription || record.kind == record_kind::GenerationChange) {
    auto decoded = desktop::decode_daemon_record(record.kind, record.payload);
    if (!decoded) return;
    if (auto* description = std::get_if<dr::StreamDescription>(&*decoded)) {
      // Must be worked out before the maximum is raised. With a highest value of 4, generation 5
      // is newer and stops the output with reason 0; generation 4 stops it with reason 1 if sound
      // is no longer offered, and otherwise leaves it running.
      const bool newer = description->generation > entry.highest_sequence;
      const bool audible = (description->flags & description_flag::DisplayOffered) &&
                           (description->flags & description_flag::AudioOffered) &&
                           !description->displays.empty();
      if (!audible || newer) stop_output(entry, newer ? 0 : 1);
      entry.highest_sequence = std::max(entry.highest_sequence, description->generation);
      entry.description = *description;
    } else if (auto* change = std::get_if<dr::GenerationChange>(&*decoded)) {
      entry.highest_sequence = std::max(entry.highest_sequence, change->generation);
    }
    return;
  }
  if (record.kind == record_kind::AudioPacket) {
    // Packets that arrive before a sink is open are discarded without being counted; the drop
    // counter covers a full queue alone.
    if (!entry.worker || !entry.sink) return;
    auto submitted = audio::submit_audio_packet(*entry.worker, *entry.sink, record.payload);
    if (!submitted && submitted.error().code == kPacketQueueFull &&
        entry.dropped_packets < std::numeric_limits<uint64_t>::max()) {
      ++entry.dropped_packets;
    }
    return;
  }
  if (record.kind == record_kind::AudioFormat) {
    // The size is tested first, so an oversized payload is not decoded.
    const bool valid = record.payload.size() <= audio::kEngineAudioLimits[4] &&
                       desktop::decode_audio_format(record.payload).has_value();
    if (valid) {
      // The raw bytes are kept because update_host_audio decodes them again and passes them to the
      // worker when it opens a sink.
      entry.format = record.payload;
    } else {
      // Forgetting the earlier format keeps the next update from reopening a sink with it.
      entry.format.reset();
    }
    stop_output(entry, valid ? kStopForNewFormat : kStopForInvalidFormat);
  }
}

void ViewerAudioTable::end_host_audio(const HostKey& host, const AudioStreamIdentity& stream, uint8_t code) {
  auto found = entries_.find(host);
  // A late end from a stream that was already replaced must not silence its successor.
  if (found == entries_.end() || !(found->second.stream == stream)) return;
  stop_output(found->second, code);
}

void ViewerAudioTable::stop_host_audio(const HostKey& host) {
  auto found = entries_.find(host);
  // A host already held is left alone, so repeated calls do not send the stop again.
  if (found == entries_.end() || found->second.held) return;
  found->second.held = true;
  stop_output(found->second, 2);
}

void ViewerAudioTable::collect_hosts(std::vector<HostKey>& out) const {
  // Assigned in place, so a warm list reuses its strings' storage.
  size_t count = 0;
  for (const auto& [host, entry] : entries_) {
    if (count < out.size()) {
      out[count] = host;
    } else {
      out.push_back(host);
    }
    ++count;
  }
  // Trims what a longer earlier list left over: with three old names and two hosts, two are
  // overwritten and the third is dropped.
  out.resize(count);
}

void ViewerAudioTable::retire_host_audio(const HostKey& host) {
  auto node = entries_.extract(host);
  if (node.empty()) return;
  retire_worker(node.mapped());
}

void ViewerAudioTable::retire_all_audio() {
  auto entries = std::exchange(entries_, {});
  for (auto& [host, entry] : entries) retire_worker(entry);
}

// Keeps workers that are still running without a failure and sends the others to retire_. With no
// such channel set they stay in the list for a later sweep.
void ViewerAudioTable::sweep_retiring_audio() {
  std::vector<AudioWorkerSlot> kept;
  for (AudioWorkerSlot& slot : retiring_) {
    const AudioWorkerStatus status = audio_worker_status(slot.worker);
    // Only a failed native clear leaves the device's silence unknown; a
    // worker that failed its stream and then cleared does not.
    if (slot.active && status.state == kWorkerClearFailed) clear_failed_ = true;
    if (slot.active && status.state == kWorkerRunning && status.error == desktop::kNoAudioFailure) {
      kept.push_back(std::move(slot));
      continue;
    }
    if (!retire_) {
      kept.push_back(std::move(slot));
      continue;
    }
    auto sent = retire_->send(std::move(slot.worker));
    // A refused send returns the worker inside its error, so it is kept and tried again.
    if (!sent) kept.push_back(AudioWorkerSlot{std::move(sent.error()), slot.active});
  }
  retiring_ = std::move(kept);
}

void ViewerAudioTable::update_host_audio(const HostKey& host, const AudioStreamIdentity& session,
                                         uint64_t audio_generation, bool settings_audio, bool resume, bool muted) {
  // This looks at the retired workers of every host: until each active one has cleared the device,
  // new output stays held. A failed clear sets clear_failed_, which bars playing for all hosts.
  for (const AudioWorkerSlot& slot : retiring_) {
    if (!slot.active) continue;
    const AudioWorkerStatus status = audio_worker_status(slot.worker);
    if (status.state != kWorkerCleared) resume = false;
    if (status.state == kWorkerClearFailed) clear_failed_ = true;
  }
  auto found = entries_.find(host);
  if (found == entries_.end() || !(found->second.stream == session)) return;
  HostAudio& entry = found->second;
  const uint32_t stream_id = entry.description ? entry.description->stream_id : 0;
  const std::array<uint64_t, 3> owner{session.generation, audio_generation, stream_id};
  if (entry.worker && entry.worker_owner != owner) {
    // A worker of another session, audio generation or stream goes the way a
    // new stream's records send it; the next update starts its successor.
    retire_worker(entry);
    return;
  }

  // A sink opens only while the stored preference wants sound.
  if (!entry.sink && entry.format && settings_audio) {
    auto format = desktop::decode_audio_format(*entry.format);
    // A format may arrive ahead of the description that names its stream; it then waits here,
    // since the stream id counts as 0 without a description.
    if (format && format->stream == stream_id) {
      if (!entry.worker) {
        // A ledger left by a failed start is reused when the owner is unchanged, so a retry passes
        // the factory the same one.
        if (!entry.ledger || entry.ledger->owner != owner) {
          entry.ledger = std::make_shared<audio::AudioSequenceLedger>(owner);
        }
        auto spawned = factory_(owner, entry.ledger);
        if (spawned) {
          entry.worker.emplace(std::move(*spawned));
          entry.worker_owner = owner;
        }
      }
      if (entry.worker) {
        // Gives each sink of this entry its own number even when stream and generation repeat, and
        // stops at the maximum instead of wrapping.
        if (entry.sink_sequence < std::numeric_limits<uint64_t>::max()) ++entry.sink_sequence;
        const uint32_t generation = entry.description ? entry.description->generation : 0;
        entry.sink = audio::accept_audio_format(*entry.worker, {owner[0], owner[1]},
                                                {stream_id, entry.sink_sequence, generation}, *entry.format);
        entry.output_state = kNoOutput;
        entry.restart_needed = false;
      }
    }
  }

  const bool wanted = settings_audio && resume && !clear_failed_ && !entry.held;
  const uint8_t wanted_state = wanted ? 1 : 0;
  // Sends a command only on a change. A fresh sink in state 2 with wanted state 1 goes on; the
  // next update with the same arguments finds 1 equal to 1 and returns.
  if (!entry.sink || (wanted_state == entry.output_state && muted == entry.muted)) return;
  // Muting does not hold the output: a muted host that is wanted still plays, with 0 in place of
  // 1.
  auto advanced =
      audio::ledger_advance(*entry.worker, *entry.sink, muted ? 0 : 1, wanted ? audio::kHoldPlay : audio::kHoldHeld);
  entry.muted = muted;
  if (!advanced) {
    // Resetting the state makes the next update try again, although the mute flag has already been
    // stored.
    entry.output_state = kNoOutput;
    return;
  }
  // The advanced sink replaces the old one, so later packets and commands use its updated
  // identity.
  entry.sink = *advanced;
  entry.output_state = wanted_state;
  if (wanted && !muted) entry.started = true;
}

}  // namespace corvanta::viewer
