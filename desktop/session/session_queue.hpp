#pragma once
// The session's record sink: a bounded queue of session events that the
// main-thread pump drains, and the stream's control state, whose identity
// lets late work (a decoded frame, say) be dropped once the stream it was
// made for has changed or ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/io_error.hpp"
#include "desktop/session/record_sink.hpp"

namespace corvanta::viewer {

// Why the stream's control changed.
struct ControlState {
  uint8_t kind = desktop::control_kind::Unset;
  uint32_t generation = 0;  // kind 0
  uint8_t code = 0;         // kind 0: the change's code; kind 1: 1 when input was flagged but no display listed;
                            // kind 3: the record's kind
  uint16_t reason = 0;      // kind 2
  uint16_t detail = 0;      // kind 2
  friend bool operator==(const ControlState&, const ControlState&) = default;
};

// Names one queue; compared by identity only.
struct QueueToken {};

struct StreamIdentity {
  std::shared_ptr<const QueueToken> token;
  uint64_t instance = 0;
  uint64_t change_count = 0;
  friend bool operator==(const StreamIdentity& a, const StreamIdentity& b) {
    return a.token == b.token && a.instance == b.instance && a.change_count == b.change_count;
  }
};

namespace session_event {
struct Record {
  DesktopRecord record;
  std::optional<StreamIdentity> identity;
};
struct Status {
  uint8_t code = 0;
};
// Input room was freed.
struct Notice {};
}  // namespace session_event

using SessionEvent = std::variant<session_event::Record, session_event::Status, session_event::Notice>;

struct ControlSnapshot {
  ControlState state;
  StreamIdentity identity;
  bool revoked = false;
};

class SessionQueue final : public RecordSink {
 public:
  // Nothing when a limit is 0 or `max_bytes` is below 16384.
  static std::shared_ptr<SessionQueue> create(size_t max_events, size_t max_bytes, uint64_t instance);

  void on_audio_record(const DesktopRecord& record, uint64_t instance) override;
  void on_video_record(const DesktopRecord& record, uint64_t instance) override;
  DeliverResult deliver_record(DesktopRecord record, uint64_t instance) override;
  void input_ready(uint64_t instance) override;
  void sink_closed() override;

  // The first queued event; waits at most `timeout` (the pump passes zero).
  std::optional<SessionEvent> wait_session_event(std::chrono::nanoseconds timeout);
  // Status events and notices are not counted against the limits; an event
  // equal to one already queued is not queued again.
  void post_session_event(SessionEvent event);
  ControlSnapshot control_state_snapshot();

  // Runs `operation` under the control lock only while the stream is still
  // the one `identity` names and not revoked; answers whether it ran and its
  // result (std::monostate for an operation without one).
  template <typename Operation, typename Result = std::invoke_result_t<Operation&>,
            typename Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>>
  std::pair<bool, std::optional<Value>> run_if_current_stream(const StreamIdentity& identity, Operation&& operation) {
    std::lock_guard lock(control_mutex_);
    if (control_.revoked || !(current_identity_locked() == identity)) return {false, std::nullopt};
    if constexpr (std::is_void_v<Result>) {
      operation();
      return {true, std::monostate{}};
    } else {
      return {true, std::optional<Value>(operation())};
    }
  }

  struct Private {};
  SessionQueue(Private, size_t max_events, size_t max_bytes, uint64_t instance);

 private:
  struct Control {
    ControlState state;
    uint64_t change_count = 0;
    bool revoked = false;
  };

  StreamIdentity current_identity_locked() const { return {token_, instance_, control_.change_count}; }
  StreamIdentity set_control_state(ControlState state);

  const std::shared_ptr<const QueueToken> token_;
  const uint64_t instance_;
  const size_t max_events_;
  const size_t max_bytes_;

  std::mutex control_mutex_;
  Control control_;

  std::mutex queue_mutex_;
  std::condition_variable changed_;
  std::deque<SessionEvent> events_;
  size_t bytes_held_ = 0;
  size_t records_queued_ = 0;
  bool closed_ = false;
  std::optional<StreamIdentity> pending_identity_;
};

// The control kind a record of the desktop connection sets, if any.
std::optional<ControlState> record_control_state(const DesktopRecord& record);

// 16 bytes of `source` as 32 lower-case hexadecimal digits (two u64 read
// little-endian, each written as 16 digits).
IoResult<std::string> make_pairing_token(const char* source = "/dev/urandom");

}  // namespace corvanta::viewer
