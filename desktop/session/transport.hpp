#pragma once
// One desktop transport carries the stream of one viewer session: the desktop
// connection (video, control and input) and the audio connection to the
// daemon, the threads that serve them ("desktop-connect" reads, then starts
// "desktop-writer" and "desktop-audio"), the queue of outgoing records and the
// copy of the stream's state that decides whether input may be sent.
//
// Threads are never joined: the live-thread count and the state replace
// joining, and `close_transport` waits until the state is `Ended`.
// Lock order: the event lock before the state lock. No lock is held across
// socket I/O, a sink call or a callable, except that transport events are
// posted under the event lock so none follows `close_transport`, and that
// input queued while the writer sleeps is sent at once by the thread that
// queued it, without blocking, under the state lock that orders the queue:
// waking the writer for a key costs more than the send.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/owned_fd.hpp"
#include "desktop/core/daemon_records.hpp"
#include "desktop/core/handshake.hpp"
#include "desktop/core/socket_handle.hpp"
#include "desktop/session/input_queue.hpp"
#include "desktop/session/meter.hpp"
#include "desktop/session/record_sink.hpp"
#include "desktop/session/session_queue.hpp"

namespace corvanta::viewer {

using desktop::DesktopOpenOutcome;
using desktop::HandshakeError;
using desktop::SocketHandle;

enum class TransportState : uint8_t { Idle = 0, Connecting = 1, Streaming = 2, Closing = 3, Ended = 4 };

inline constexpr size_t kSessionQueueEvents = 64;
inline constexpr size_t kSessionQueueBytes = 16777216;

// Opens one fresh, checked connection to the daemon for the transport's host.
using DesktopConnect = std::function<Expected<OwnedFd, HandshakeError>()>;
// Nanoseconds since the viewer engine started.
using TransportClock = std::function<uint64_t()>;
// Posts a status event with the code into the session's queue.
using EventPoster = std::function<void(uint8_t)>;

struct PendingViewport {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t scale = 0;
};

// The part of a transport guarded by its state lock.
struct TransportFields {
  InputQueue queue;
  std::optional<std::string> relay;
  std::optional<desktop::daemon_record::StreamDescription> description;
  bool input_held = false;
  uint32_t hold_generation = 0;
  std::optional<PendingViewport> pending_viewport;
  std::optional<uint8_t> pending_flag;
  std::shared_ptr<SocketHandle> video_socket;
  std::shared_ptr<SocketHandle> audio_socket;
  uint32_t live_threads = 0;
  uint64_t input_epoch = 0;
  uint32_t stream_id1 = 0;
  uint32_t stream_id2 = 0;
  // Written by the input capture, read by the gesture permission check.
  uint32_t gesture_grants = 0;
  uint8_t gesture_grant_flags = 0;
  bool closing = false;         // teardown began: queue closed, sockets shut down
  bool owner_closed = false;    // transport events are no longer posted
  bool daemon_ended = false;    // the daemon ended the session with a detail
  bool end_reported = false;    // the reader reported the end of the stream
  bool closed_locally = false;  // no substitute session end is reported
  bool audio_streaming = false;
  bool writer_alive = false;
  bool writer_busy = false;     // the writer holds a record outside the lock
  // The rest of a record another thread began to send without blocking; the
  // writer writes it before anything else.
  std::optional<Bytes> unsent;
  bool closed = false;          // `close_transport` was called
  bool started = false;         // the start record was queued
  bool view_only = false;
  bool focused = true;
  bool input_refused = false;   // the daemon no longer accepts input
  TransportState state = TransportState::Idle;
};

struct TransportShared {
  TransportShared(std::string peer_id, std::string pairing_token, std::shared_ptr<RecordSink> sink,
                  DesktopConnect connect, TransportClock clock, EventPoster post_event, uint64_t instance)
      : peer_id(std::move(peer_id)),
        pairing_token(std::move(pairing_token)),
        sink(std::move(sink)),
        connect(std::move(connect)),
        clock(std::move(clock)),
        post_event(std::move(post_event)),
        instance(instance) {}

  const std::string peer_id;
  const std::string pairing_token;
  const std::shared_ptr<RecordSink> sink;
  const DesktopConnect connect;
  const TransportClock clock;
  const EventPoster post_event;
  const uint64_t instance;

  std::mutex event_mutex;
  std::mutex state_mutex;
  std::condition_variable changed;  // every change a thread waits for notifies all waiters
  TransportFields fields;           // guarded by state_mutex
};

using TransportHandle = std::shared_ptr<TransportShared>;

// The lock every transport operation takes. Releasing it runs the common end:
// release input waiters, unlock, notify, and tell the sink when a waiter was
// released.
class TransportLock {
 public:
  // `Quiet` holds change nothing that a thread waits for (reads, the ids the
  // capture stamps, its admission credits): they skip the notification, which
  // would wake the writer for nothing while a key is on its way. `Input`
  // holds only queued input for the writer: while the writer sleeps, what the
  // socket takes at once is sent on release and only the rest wakes it.
  enum class Wake { All, Quiet, Input };
  explicit TransportLock(TransportShared& shared, Wake wake = Wake::All)
      : shared_(shared), lock_(shared.state_mutex), wake_(wake) {}
  ~TransportLock() { release(); }
  TransportLock(const TransportLock&) = delete;
  TransportLock& operator=(const TransportLock&) = delete;

  TransportFields& operator*() { return shared_.fields; }
  TransportFields* operator->() { return &shared_.fields; }
  // Returns whether the sink was told that input room was freed.
  bool release();

 private:
  TransportShared& shared_;
  std::unique_lock<std::mutex> lock_;
  Wake wake_;
};

struct SpawnedTransport {
  TransportHandle handle;
  std::shared_ptr<SessionQueue> queue;
};

SpawnedTransport spawn_desktop_transport(std::string peer_id, std::string pairing_token, uint64_t instance,
                                         DesktopConnect connect, TransportClock clock, std::shared_ptr<Meter> meter);

// Ends the transport and waits until every thread has finished; a second call
// only waits. Must not run on a thread the transport's threads wait for.
void close_transport(const TransportHandle& handle);

bool send_start_record(const TransportHandle& handle, uint32_t id1, uint32_t id2, uint32_t width, uint32_t height,
                       uint8_t frame_rate, uint32_t bitrate, uint8_t flags, uint8_t option);
bool request_viewport(const TransportHandle& handle, uint16_t width, uint16_t height, uint16_t scale);
bool queue_control_flag(const TransportHandle& handle, uint8_t value);
// Moves pending control records into the input queue (state lock held).
void flush_control_records(TransportFields& fields);
void set_stream_ids(const TransportHandle& handle, uint32_t id1, uint32_t id2);
std::optional<std::string> open_reply_relay(const TransportHandle& handle);
TransportState transport_state(const TransportHandle& handle);

// Shared by the transport's threads.
void post_transport_event(TransportShared& shared, uint8_t code);
void fail_transport_open(TransportShared& shared, DesktopOpenOutcome outcome);
// Sets closing, closes the input queue and shuts both sockets down (state lock held).
void begin_teardown(TransportFields& fields);
// A thread's last step: the thread that lowers the live count to 0 ends the transport.
void finish_transport_thread(TransportShared& shared);
// Sends queued records while the writer is idle, each whole or handed to the
// writer with what the socket did not take (state lock held). True when the
// writer has something to write.
bool send_while_writer_idle(TransportShared& shared);
// Input held on the host is let go of: raises the input epoch and drops held
// input from the queue (state lock held).
void clear_input(TransportFields& fields);
void start_desktop_thread(const char* name, std::function<void()> body);

}  // namespace corvanta::viewer
