/*
 * Holds the media state of each host, shared under one mutex between those who submit records, the
 * decoding worker and the presenter. Records queue in a host's entry; a decoded frame is published
 * into the entry's single ready place, taken from there, and then either committed as presented or
 * released as dropped. Entries are matched by host and binding, and work on them by reset
 * generation, so late calls from before a reset or a new binding change nothing. Wakeups and sinks
 * run after the mutex is released, and discarded frames are freed there too, because a frame's
 * release can take the same mutex.
 */
#include "desktop/platform/media_worker/media_shared.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "desktop/core/daemon_records.hpp"
#include "desktop/platform/decoder/texture_slot.hpp"

namespace corvanta::viewer {
namespace {

namespace frame_state = desktop::frame_state;
namespace record_kind = desktop::record_kind;

// Holds at the maximum instead of wrapping, so a long-running counter never falls back to 0.
void saturating_increment(uint64_t& value) {
  if (value < std::numeric_limits<uint64_t>::max()) ++value;
}

// Both the reference and the function inside it may be empty; then nothing runs.
void call(const FrameSinkRef& sink) {
  if (sink && *sink) (*sink)();
}

// The generation a stream description or generation record announces.
std::optional<uint32_t> announced_generation(uint8_t kind, const std::vector<uint8_t>& data) {
  // A record that does not decode announces nothing. A healthy entry still queues it, with its
  // stream generation left as it was.
  auto record = desktop::decode_daemon_record(kind, data);
  if (!record) return std::nullopt;
  if (auto* description = std::get_if<desktop::daemon_record::StreamDescription>(&*record)) {
    return description->generation;
  }
  if (auto* change = std::get_if<desktop::daemon_record::GenerationChange>(&*record)) return change->generation;
  return std::nullopt;
}

}  // namespace

Expected<void, MediaWorkerError> check_media_limits(const MediaWorkerLimits& limits) {
  // Both ends of each range are allowed: 1 to 32 sessions, 1 to 64 queued records, and 16 MiB to
  // 64 MiB of queued bytes.
  const bool valid = limits.decoder.all_nonzero() && limits.max_sessions >= 1 && limits.max_sessions <= 32 &&
                     limits.max_queued_records >= 1 && limits.max_queued_records <= 64 &&
                     limits.max_queued_record_bytes >= 16777216 && limits.max_queued_record_bytes <= 67108864;
  if (!valid) return std::unexpected(MediaWorkerError{kInvalidMediaLimits});
  return {};
}

// ---- ready frames ------------------------------------------------------------

ReadyFrame& ReadyFrame::operator=(ReadyFrame&& other) noexcept {
  if (this != &other) {
    // Must come before the fields are overwritten, since the release identifies the old frame by
    // its host, binding, reset generation and ticket. The self-assignment check above keeps a
    // frame from releasing itself.
    release();
    frame = std::move(other.frame);
    budget = std::move(other.budget);
    stamp = other.stamp;
    sequence = other.sequence;
    timestamp = other.timestamp;
    ticket = other.ticket;
    host = std::move(other.host);
    binding = std::move(other.binding);
    reset_generation = other.reset_generation;
    // The move leaves the source without a link, so only one object can ever release this frame.
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ReadyFrame::~ReadyFrame() { release(); }

void ReadyFrame::release() {
  // The link is cleared before the call, so a frame is released at most once. An empty link means
  // the frame was moved from, committed, replaced, reset or left without an entry, and there is
  // nothing to report.
  if (auto shared = std::exchange(shared_, nullptr)) shared->release_published_frame(*this);
}

// ---- shared state --------------------------------------------------------------

std::shared_ptr<MediaShared> MediaShared::create(const MediaWorkerLimits& limits, Clock::Instant start,
                                                 const Clock& clock) {
  // publish_frame calls shared_from_this, so the object has to be owned by a shared pointer from
  // the start.
  return std::shared_ptr<MediaShared>(new MediaShared(limits, start, clock));
}

// The caller must hold the mutex, and the pointer is good only while it does. A host that has been
// given another binding yields null, which turns calls from the old binding into no-ops.
MediaEntry* MediaShared::bound_entry(const HostKey& host, const MediaBinding& binding) {
  auto found = state_.entries.find(host);
  if (found == state_.entries.end() || !(found->second.binding == binding)) return nullptr;
  return &found->second;
}

// Call with the mutex held. The new reset generation makes later commits, publications and failure
// reports from before the reset fail their checks. Error, suspension and reset reason are left
// alone, so each caller sets them after this call as it needs.
void MediaShared::reset_entry(MediaEntry& entry, std::vector<ReadyFrame>& discarded) {
  saturating_increment(entry.reset_generation);
  entry.records.clear();
  entry.queued_bytes = 0;
  // The drop is counted here once; the frame itself is freed by the caller
  // after the lock, since giving its memory back may wake the presenter.
  if (entry.ready) {
    // With the link cleared, freeing the frame later does not call back into
    // release_published_frame.
    entry.ready->shared_.reset();
    discarded.push_back(std::move(*entry.ready));
    entry.ready.reset();
  }
  // Out covers a frame still waiting here as well as one the presenter has taken, so either counts
  // as exactly one drop.
  if (entry.frame_state == frame_state::Out) saturating_increment(entry.dropped);
  entry.frame_state = frame_state::Empty;
  entry.configured.reset();
  // An empty acknowledgement differs from every generation, so media_status reports the reset as
  // pending until the worker acknowledges it.
  entry.reset_acknowledged.reset();
  entry.clock_sample = ClockSample{};
  // The clock time only moves forward; set_clock_sample refuses samples from before it.
  entry.clock_time = std::max(entry.clock_time, elapsed());
}

void MediaShared::stop() {
  // Declared outside the locked block so that the frames are freed only after the mutex is
  // released. The other methods that reset entries do the same.
  std::vector<ReadyFrame> discarded;
  {
    std::lock_guard lock(mutex_);
    if (state_.stop_requested) return;
    state_.stop_requested = true;
    ++state_.change_counter;
    for (auto& [host, entry] : state_.entries) {
      reset_entry(entry, discarded);
      // The entries stay in the table, emptied and suspended, so their status can still be read.
      entry.suspended = true;
    }
  }
  wake();
}

bool MediaShared::register_media_binding(const HostKey& host, const MediaBinding& binding) {
  MediaEntry replaced;  // freed after the lock
  {
    std::lock_guard lock(mutex_);
    if (state_.closed()) return false;
    auto found = state_.entries.find(host);
    // Registering the same binding again succeeds without a reset, so queued records and the ready
    // frame survive.
    if (found != state_.entries.end() && found->second.binding == binding) return true;
    // Only a new host needs a free place. With max_sessions 2 and two hosts registered, a third is
    // refused, but either of the two may still change its binding.
    if (found == state_.entries.end() && state_.entries.size() >= limits_.max_sessions) return false;
    MediaEntry fresh;
    fresh.binding = binding;
    fresh.clock_time = elapsed();
    // Indexing creates an empty entry for a new host, so `replaced` then holds nothing of
    // interest. For a known host the whole old entry moves out, and no error, counter or record
    // carries over.
    replaced = std::exchange(state_.entries[host], std::move(fresh));
    if (replaced.ready) replaced.ready->shared_.reset();  // its entry is gone: nothing to release
    ++state_.change_counter;
  }
  wake();
  return true;
}

// A failed entry keeps dropping records until the daemon moves on: a
// description of a newer generation than the one that failed, or a format
// once such a generation was announced. A generation record holds its own
// generation back, so it never counts as newer.
bool MediaShared::recovers(MediaEntry& entry, uint8_t kind, std::optional<uint32_t> announced) {
  // Updates the entry even when the answer is no. After a failure at generation 5, a generation
  // record for 6 raises both values to 6, so a description of 6 is still dropped and one of 7
  // recovers. If the failure was reported for 4 while the stream was already at 5, a video format
  // alone recovers the entry.
  if (announced) {
    entry.stream_generation = *announced;
    if (kind == record_kind::GenerationChange) entry.failed_generation = std::max(entry.failed_generation, *announced);
  }
  return (kind == record_kind::StreamDescription || kind == record_kind::VideoFormat) &&
         entry.stream_generation > entry.failed_generation;
}

// A returned event was not taken, because the state is closed or the queue is full, and is the
// caller's again. An empty result means it was queued or dropped for good: an unknown binding, a
// suspended entry, or a failed one that does not recover.
std::optional<MediaRecordEvent> MediaShared::submit_media_record(MediaRecordEvent event) {
  std::vector<ReadyFrame> discarded;
  {
    std::lock_guard lock(mutex_);
    if (state_.closed()) return event;
    MediaEntry* entry = bound_entry(event.host, event.binding);
    if (!entry) return std::nullopt;
    std::optional<uint32_t> announced;
    if (event.kind == record_kind::StreamDescription || event.kind == record_kind::GenerationChange) {
      announced = announced_generation(event.kind, event.data);
    }
    if (entry->error != kDecoderHealthy) {
      if (!recovers(*entry, event.kind, announced)) return std::nullopt;
      // The reset empties the queue and retires the failed run but keeps the error and suspension,
      // so both are lifted by hand. The record that brought the recovery then goes on to the queue
      // below as its first.
      reset_entry(*entry, discarded);
      entry->error = kDecoderHealthy;
      entry->suspended = false;
      entry->reset_reason = 1;
      saturating_increment(entry->recoveries);
      ++state_.change_counter;
    } else if (entry->suspended) {
      return std::nullopt;
    }
    // The subtraction is capped so it cannot wrap below zero, and comparing the room with the size
    // avoids an overflowing sum. With a limit of 16777216 and 16777000 bytes queued the room is
    // 216: a record of 216 bytes fits, one of 217 is refused.
    const uint64_t room = limits_.max_queued_record_bytes - std::min(limits_.max_queued_record_bytes, entry->queued_bytes);
    if (entry->records.size() >= limits_.max_queued_records || room < event.data.size()) {
      saturating_increment(entry->refused_records);
      return event;
    }
    // Set only once the record is accepted, so a refused one leaves a healthy entry's generation
    // as it was.
    if (announced) entry->stream_generation = *announced;
    // The size has to be counted before the move below takes the event's data away.
    entry->queued_bytes += event.data.size();
    entry->records.push_back(std::move(event));
    ++state_.change_counter;
  }
  wake();
  return std::nullopt;
}

void MediaShared::reset_media_stream(const HostKey& host, const MediaBinding& binding, uint32_t reason) {
  std::vector<ReadyFrame> discarded;
  {
    std::lock_guard lock(mutex_);
    if (MediaEntry* entry = bound_entry(host, binding)) {
      // The reset leaves the error in place, so the suspension can still be decided from it.
      // Reasons 0 and 1 let a healthy entry go on taking records; a larger one suspends it.
      reset_entry(*entry, discarded);
      entry->reset_reason = static_cast<uint8_t>(reason & 0xff);
      // A failed entry stays suspended: no stream is started for it until it recovers.
      entry->suspended = reason > 1 || entry->error != kDecoderHealthy;
      ++state_.change_counter;
    }
  }
  wake();
}

void MediaShared::forget_media_binding(const HostKey& host, const MediaBinding& binding) {
  // The entry is moved out of the map and outlives the lock, so its records and frame are freed
  // without the mutex.
  std::optional<MediaEntry> removed;
  {
    std::lock_guard lock(mutex_);
    if (bound_entry(host, binding)) {
      auto node = state_.entries.extract(host);
      removed = std::move(node.mapped());
      if (removed->ready) removed->ready->shared_.reset();
      ++state_.change_counter;
    }
  }
  wake();
}

bool MediaShared::set_clock_sample(const HostKey& host, const MediaBinding& binding, const ClockSample& sample) {
  {
    std::lock_guard lock(mutex_);
    if (state_.closed()) return false;
    MediaEntry* entry = bound_entry(host, binding);
    if (!entry || entry->suspended || entry->error != kDecoderHealthy) return false;
    // This value means there is no sample. It is stored all the same, and the clock time moves up
    // to now, so samples from before this moment are refused.
    if (sample.wall_nanos == kNoClockSample) {
      entry->clock_time = std::max(entry->clock_time, elapsed());
    } else {
      const auto wall = std::chrono::seconds(sample.wall_seconds) + std::chrono::nanoseconds(sample.wall_nanos);
      // With a clock time of 12.5 s, a sample of 12 s and 400000000 ns is 12.4 s and is refused,
      // while exactly 12.5 s is taken. Accepting a sample does not move the clock time.
      if (wall < entry->clock_time) return false;
    }
    entry->clock_sample = sample;
    ++state_.change_counter;
  }
  wake();
  return true;
}

std::optional<ReadyFrame> MediaShared::take_ready_frame(const HostKey& host) {
  std::lock_guard lock(mutex_);
  auto found = state_.entries.find(host);
  if (found == state_.entries.end() || !found->second.ready) return std::nullopt;
  // A plain move would leave the optional holding an emptied frame; the exchange clears it. The
  // frame state stays Out until the taker commits the frame or lets it go.
  return std::exchange(found->second.ready, std::nullopt);
}

std::optional<MediaStatus> MediaShared::media_status(const HostKey& host,
                                                     const std::optional<MediaBinding>& binding) {
  std::lock_guard lock(mutex_);
  auto found = state_.entries.find(host);
  if (found == state_.entries.end() || (binding && !(found->second.binding == *binding))) return std::nullopt;
  const MediaEntry& entry = found->second;
  // Without a binding any entry of the host answers. A reset counts as pending while the
  // acknowledgement is empty or names another generation.
  return MediaStatus{
      .last_presented = entry.last_presented,
      .presented = entry.presented,
      .dropped = entry.dropped,
      .reset_acknowledged = entry.reset_acknowledged,
      .queued_records = entry.records.size(),
      .refused_records = entry.refused_records,
      .queued_bytes = entry.queued_bytes,
      .priority_marker_requested = entry.marker_requested,
      .reset_pending = entry.reset_acknowledged != entry.reset_generation,
      .error = entry.error,
  };
}

void MediaShared::report_media_failure(const HostKey& host, const MediaBinding& binding, uint64_t reset_generation,
                                       uint8_t code, std::optional<uint32_t> generation) {
  FrameSinkRef sink;
  std::vector<ReadyFrame> discarded;
  {
    std::lock_guard lock(mutex_);
    MediaEntry* entry = bound_entry(host, binding);
    // The reset below raises the generation, so a second report from the same decoding run is
    // ignored.
    if (!entry || entry->reset_generation != reset_generation) return;
    reset_entry(*entry, discarded);
    entry->error = code;
    // Without a generation of its own the failure is charged to the stream's current one. This is
    // the mark a later announcement must pass in `recovers`.
    entry->failed_generation = generation.value_or(entry->stream_generation);
    entry->suspended = true;
    ++state_.change_counter;
    // Copied under the lock, so it can be called afterwards even if the entry has been replaced by
    // then.
    sink = entry->sink;
  }
  call(sink);
  wake();
}

// True only when the frame is still the entry's current one. On false the frame keeps its link, so
// letting it go releases it, which counts a drop only if one is still due.
bool MediaShared::commit_ready_frame(ReadyFrame& frame, const std::function<bool()>& accept) {
  {
    std::lock_guard lock(mutex_);
    MediaEntry* entry = bound_entry(frame.host, frame.binding);
    if (!entry || entry->reset_generation != frame.reset_generation || entry->configured != frame.stamp ||
        entry->ticket != frame.ticket || entry->frame_state != frame_state::Out || entry->error != kDecoderHealthy ||
        entry->suspended) {
      return false;
    }
    // Asked last and under the mutex, so nothing can reset the entry between the answer and the
    // bookkeeping. For the same reason `accept` must not call methods here that take this mutex.
    if (accept && !accept()) return false;
    entry->frame_state = frame_state::Empty;
    saturating_increment(entry->presented);
    entry->last_presented = PresentedFrame{frame.stamp, frame.sequence};
    ++state_.change_counter;
    // Without the link, destroying the presented frame does not count it as dropped.
    frame.shared_.reset();
  }
  wake();
  return true;
}

void MediaShared::install_frame_notifier(FrameSinkRef notifier) {
  // Declared before the lock, so it is destroyed after it: the old notifier is freed with the
  // notifier mutex already released.
  FrameSinkRef previous;
  std::lock_guard lock(notifier_mutex_);
  previous = std::exchange(notifier_, std::move(notifier));
}

FrameSinkRef MediaShared::frame_notifier() const {
  std::lock_guard lock(notifier_mutex_);
  return notifier_;
}

uint8_t MediaShared::publish_frame(const PublishTarget& target, DecodedFrame frame) {
  FrameSinkRef sink;
  std::optional<ReadyFrame> replaced;
  {
    std::unique_lock lock(mutex_);
    MediaEntry* entry = bound_entry(target.host, target.binding);
    if (!entry || entry->reset_generation != target.reset_generation || entry->suspended ||
        entry->error != kDecoderHealthy || entry->configured != frame.metadata.stamp) {
      // A frame from before a reset, or for another configuration, is no decoder error. It is
      // dropped without a word and the caller carries on.
      return kDecoderHealthy;
    }
    if (target.slot) {
      // The slot must match the frame's size, and both the slot's and the frame's reservation must
      // belong to the target's budget. A missing budget or frame reservation fails as well.
      const bool fits = target.slot->width() == frame.width && target.slot->height() == frame.height &&
                        target.budget && target.slot->reservation().belongs_to(*target.budget) &&
                        frame.reservation && frame.reservation->belongs_to(*target.budget);
      if (!fits) return static_cast<uint8_t>(DecoderError::InvalidData);
      frame.slot = target.slot;
    }
    // The count doubles as the frame's ticket and must not repeat, so publishing stops at the
    // maximum instead of wrapping.
    if (entry->published == std::numeric_limits<uint64_t>::max()) return static_cast<uint8_t>(DecoderError::Cancelled);
    ++entry->published;
    // The previous frame may be waiting here or already taken. If the presenter holds ticket 7
    // when 8 is published, 7 is counted as dropped now; its commit then fails on the ticket and
    // its release changes nothing.
    if (entry->frame_state == frame_state::Out) saturating_increment(entry->dropped);
    entry->frame_state = frame_state::Out;
    entry->ticket = entry->published;

    ReadyFrame ready;
    ready.stamp = frame.metadata.stamp;
    ready.sequence = frame.metadata.sequence;
    ready.timestamp = frame.metadata.timestamp;
    // Moved only after the metadata above has been read from it.
    ready.frame = std::move(frame);
    ready.budget = target.budget;
    ready.ticket = entry->ticket;
    ready.host = target.host;
    ready.binding = target.binding;
    ready.reset_generation = entry->reset_generation;
    ready.shared_ = shared_from_this();
    // The replaced frame was already counted as dropped above.
    replaced = std::exchange(entry->ready, std::move(ready));
    if (replaced) replaced->shared_.reset();
    sink = entry->sink;
  }
  call(sink);
  return kDecoderHealthy;
}

void MediaShared::release_published_frame(const ReadyFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    MediaEntry* entry = bound_entry(frame.host, frame.binding);
    // The ticket and state show whether this frame is still the one outstanding. If it was
    // replaced or reset, its drop has already been counted and nothing changes here.
    if (entry && entry->reset_generation == frame.reset_generation && entry->frame_state == frame_state::Out &&
        entry->ticket == frame.ticket) {
      entry->frame_state = frame_state::Empty;
      saturating_increment(entry->dropped);
      ++state_.change_counter;
    }
  }
  wake();
}

void MediaShared::acknowledge_reset(const HostKey& host, const MediaBinding& binding,
                                    std::optional<uint64_t> generation) {
  {
    std::lock_guard lock(mutex_);
    if (state_.failed) return;
    MediaEntry* entry = bound_entry(host, binding);
    // Without a generation the current reset is acknowledged, whichever it is. A stale one is
    // ignored, so a newer reset stays pending.
    if (entry && (!generation || *generation == entry->reset_generation)) {
      entry->reset_acknowledged = entry->reset_generation;
    }
  }
  wake();
}

void MediaShared::request_priority_marker(const HostKey& host, const MediaBinding& binding,
                                          uint64_t reset_generation) {
  FrameSinkRef sink;
  {
    std::lock_guard lock(mutex_);
    MediaEntry* entry = bound_entry(host, binding);
    // A request already marked absorbs further ones, so the sink is not called again for each of
    // them.
    if (!entry || entry->reset_generation != reset_generation || entry->suspended || entry->error != kDecoderHealthy ||
        entry->marker_requested) {
      return;
    }
    entry->marker_requested = true;
    sink = entry->sink;
  }
  call(sink);
}

void MediaShared::fail_close() {
  std::vector<FrameSinkRef> sinks;
  std::vector<ReadyFrame> discarded;
  {
    std::lock_guard lock(mutex_);
    // Tests `failed` rather than the stop request, so a failure after an ordinary stop is still
    // recorded and announced.
    if (state_.failed) return;
    state_.failed = true;
    state_.stop_requested = true;
    ++state_.change_counter;
    for (auto& [host, entry] : state_.entries) {
      reset_entry(entry, discarded);
      entry.reset_reason = 2;
      entry.error = static_cast<uint8_t>(DecoderError::DeviceLost);
      entry.suspended = true;
      // Gathered under the lock and called after it, so a sink may call back into this object.
      if (entry.sink) sinks.push_back(entry.sink);
    }
  }
  for (const auto& sink : sinks) call(sink);
  wake();
}

void MediaShared::worker_exited() {
  {
    std::lock_guard lock(mutex_);
    // After fail_close the acknowledgements stay empty, and media_status goes on reporting the
    // reset as pending beside the error.
    if (!state_.failed) {
      // Nothing may wait for an acknowledgement that can no longer come.
      for (auto& [host, entry] : state_.entries) entry.reset_acknowledged = entry.reset_generation;
    }
    state_.exited = true;
  }
  wake();
}

}  // namespace corvanta::viewer
