/*
 * Turns the connection's records into queued events and control-state changes. on_video_record
 * sees a control record first, raises the change count and parks the new identity; deliver_record
 * then queues the record with that identity, blocking while the queue is full until
 * wait_session_event frees room or sink_closed ends the wait. control_mutex_ guards the control
 * state, queue_mutex_ the queue and the parked identity, and no method here takes one while
 * holding the other. make_pairing_token stands apart from the queue.
 */
#include "desktop/session/session_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "core/base/owned_fd.hpp"
#include "desktop/core/daemon_records.hpp"

namespace corvanta::viewer {
namespace {

namespace control_kind = desktop::control_kind;

constexpr size_t kMinQueueBytes = 16384;

// Decides what post_session_event drops as a duplicate. Records match on kind and payload; the
// identity attached to them is not compared.
bool events_equal(const SessionEvent& a, const SessionEvent& b) {
  if (a.index() != b.index()) return false;
  if (auto* status = std::get_if<session_event::Status>(&a)) {
    return status->code == std::get<session_event::Status>(b).code;
  }
  if (auto* record = std::get_if<session_event::Record>(&a)) {
    const auto& other = std::get<session_event::Record>(b).record;
    return record->record.kind == other.kind && record->record.payload == other.payload;
  }
  return true;
}

}  // namespace

// on_video_record and deliver_record both ask this about the same record, so the answer must
// depend on the record alone.
std::optional<ControlState> record_control_state(const DesktopRecord& record) {
  if (!desktop::record_kind::is_control(record.kind)) return std::nullopt;
  auto decoded = desktop::decode_daemon_record(record.kind, record.payload);
  if (!decoded) return ControlState{.kind = control_kind::Undecodable, .code = record.kind};
  if (auto* change = std::get_if<desktop::daemon_record::GenerationChange>(&*decoded)) {
    return ControlState{.kind = control_kind::GenerationChange, .generation = change->generation, .code = change->code};
  }
  if (auto* description = std::get_if<desktop::daemon_record::StreamDescription>(&*decoded)) {
    bool input_flag = (description->flags & desktop::description_flag::DisplayOffered) != 0;
    // A set flag with a listed display is the one combination that changes nothing. Without the
    // flag the code is 0, whether or not displays are listed.
    if (input_flag && !description->displays.empty()) return std::nullopt;
    return ControlState{.kind = control_kind::NoInput, .code = static_cast<uint8_t>(input_flag ? 1 : 0)};
  }
  if (auto* end = std::get_if<desktop::daemon_record::SessionEnd>(&*decoded)) {
    // A refusal of input alone does not end the stream unless the daemon
    // marked it as the session's end.
    namespace detail = desktop::end_detail;
    if (end->reason == desktop::end_reason::ViewOnly && record.payload[detail::kSourceOffset] != detail::kEndsSession) {
      return std::nullopt;
    }
    return ControlState{.kind = control_kind::SessionEnd, .reason = end->reason, .detail = end->detail};
  }
  return std::nullopt;
}

std::shared_ptr<SessionQueue> SessionQueue::create(size_t max_events, size_t max_bytes, uint64_t instance) {
  if (max_events == 0 || max_bytes == 0 || max_bytes < kMinQueueBytes) return nullptr;
  return std::make_shared<SessionQueue>(Private{}, max_events, max_bytes, instance);
}

SessionQueue::SessionQueue(Private, size_t max_events, size_t max_bytes, uint64_t instance)
    : token_(std::make_shared<QueueToken>()), instance_(instance), max_events_(max_events), max_bytes_(max_bytes) {}

StreamIdentity SessionQueue::set_control_state(ControlState state) {
  StreamIdentity identity;
  {
    std::lock_guard lock(control_mutex_);
    // The count stops at its maximum instead of wrapping to values that old identities hold. The
    // identity then no longer changes, so the revoked flag is what makes run_if_current_stream
    // refuse.
    if (control_.change_count == std::numeric_limits<uint64_t>::max()) {
      control_.state = ControlState{.kind = control_kind::Exhausted};
      control_.revoked = true;
    } else {
      ++control_.change_count;
      control_.state = state;
      // Nothing clears revoked again. A GenerationChange or NoInput only raises the count: older
      // identities go stale, while the one returned here stays usable.
      if (state.kind == control_kind::SessionEnd || state.kind == control_kind::Undecodable ||
          state.kind == control_kind::Closed) {
        control_.revoked = true;
      }
    }
    identity = current_identity_locked();
  }
  changed_.notify_all();
  return identity;
}

void SessionQueue::on_audio_record(const DesktopRecord&, uint64_t) {}

// Makes work for the previous stream stale as soon as a control record is seen, even if
// deliver_record later blocks on a full queue. Nothing is queued here.
void SessionQueue::on_video_record(const DesktopRecord& record, uint64_t instance) {
  if (instance != instance_) return;
  auto state = record_control_state(record);
  if (!state) return;
  StreamIdentity identity = set_control_state(*state);
  bool collided = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (!pending_identity_) {
      pending_identity_ = std::move(identity);
    } else {
      // Two control records seen before the first was delivered: neither
      // identity can be trusted to name its record any more.
      pending_identity_.reset();
      collided = true;
    }
  }
  if (collided) set_control_state(ControlState{.kind = control_kind::Closed});
}

// Blocks the calling thread while the queue is full. A record of another instance is dropped, yet
// answered with Taken.
DeliverResult SessionQueue::deliver_record(DesktopRecord record, uint64_t instance) {
  if (instance != instance_) return DeliverResult::Taken;
  std::optional<StreamIdentity> identity;
  auto state = record_control_state(record);
  if (state) {
    {
      std::lock_guard lock(queue_mutex_);
      identity = std::exchange(pending_identity_, std::nullopt);
    }
    // Nothing is parked when on_video_record did not see this record or a collision emptied the
    // slot, so the change is made now.
    if (!identity) identity = set_control_state(*state);
  }

  size_t length = record.payload.size();
  std::unique_lock lock(queue_mutex_);
  if (closed_) return DeliverResult::SinkClosed;
  // Checked before waiting, because such a payload would not fit even an empty queue and the wait
  // could end only by closing.
  if (length > max_bytes_) {
    if (!state) return DeliverResult::TooLarge;
    // A control record that cannot be delivered leaves the session blind to
    // the stream's state: end it.
    lock.unlock();
    // sink_closed locks queue_mutex_ itself, so it would deadlock if the lock were still held.
    sink_closed();
    return DeliverResult::SinkClosed;
  }
  // Testing closed_ here lets a close release a blocked reader; it is tested again below because
  // the wait ends for either reason.
  changed_.wait(lock, [&] {
    return closed_ || (records_queued_ < max_events_ && length <= max_bytes_ - bytes_held_);
  });
  if (closed_) return DeliverResult::SinkClosed;
  events_.push_back(session_event::Record{std::move(record), std::move(identity)});
  bytes_held_ += length;
  ++records_queued_;
  lock.unlock();
  changed_.notify_all();
  return DeliverResult::Taken;
}

void SessionQueue::input_ready(uint64_t instance) {
  if (instance == instance_) post_session_event(session_event::Notice{});
}

void SessionQueue::sink_closed() {
  // Revoking comes first, so whoever finds the queue closed also finds the stream revoked.
  set_control_state(ControlState{.kind = control_kind::Closed});
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void SessionQueue::post_session_event(SessionEvent event) {
  {
    std::lock_guard lock(queue_mutex_);
    for (const SessionEvent& queued : events_) {
      if (events_equal(queued, event)) return;
    }
    if (auto* record = std::get_if<session_event::Record>(&event)) {
      // Read before the event is moved away. wait_session_event subtracts the same size, so both
      // places must count alike.
      bytes_held_ += record->record.payload.size();
      ++records_queued_;
    }
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::optional<SessionEvent> SessionQueue::wait_session_event(std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    // Looked at before closed_ and the deadline, so events left at a close can still be drained
    // and a zero timeout still yields a waiting event.
    if (!events_.empty()) {
      SessionEvent event = std::move(events_.front());
      events_.pop_front();
      if (auto* record = std::get_if<session_event::Record>(&event)) {
        bytes_held_ -= record->record.payload.size();
        --records_queued_;
      }
      lock.unlock();
      changed_.notify_all();
      return event;
    }
    if (closed_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // A wake-up meant for the reader, or a spurious one, goes round the loop again; the fixed
    // deadline keeps the total wait from growing.
    changed_.wait_until(lock, deadline);
  }
}

ControlSnapshot SessionQueue::control_state_snapshot() {
  std::lock_guard lock(control_mutex_);
  return ControlSnapshot{control_.state, current_identity_locked(), control_.revoked};
}

IoResult<std::string> make_pairing_token(const char* source) {
  OwnedFd file(::open(source, O_RDONLY | O_CLOEXEC));
  if (!file) return io_last();
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::read(file.get(), bytes + filled, sizeof bytes - filled);
    // A read interrupted by a signal is repeated. A short read continues at `filled`, and a source
    // that ends before 16 bytes is an error, not a shorter token.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_last();
    if (n == 0) return io_fail(IoError::other("failed to fill whole buffer"));
    filled += static_cast<size_t>(n);
  }
  uint64_t halves[2] = {0, 0};
  // Byte i lands in half i / 8 at bit 8 * (i % 8), so the bytes 01 to 08 become
  // 0x0807060504030201.
  for (size_t i = 0; i < 16; ++i) halves[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, halves[0], halves[1]);
  return std::string(text, 32);
}

}  // namespace corvanta::viewer
