/*
 * Carries a desktop transport through its life: it spawns the connect thread, queues start,
 * viewport and flag records, sends input directly when the writer sleeps, and tears everything
 * down. Operations change the shared fields under the state lock, and releasing a TransportLock
 * wakes the writer where needed and tells the sink about freed room. Teardown has two halves:
 * begin_teardown closes the queue and shuts the sockets down, then each thread lowers the live
 * count as it finishes. The last one sets Ended, which close_transport waits for.
 */
#include "desktop/session/transport.hpp"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/base/log.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/core/input_record.hpp"
#include "desktop/session/transport_threads.hpp"

namespace corvanta::viewer {
namespace {

// What a thread that queued input sends itself while the writer sleeps.
constexpr size_t kDirectSendBytes = 4096;

void log_desktop(const std::string& text) {
  logging::write(logging::Component::Desktop, logging::Severity::Info, text);
}

// Queues one pending control record; false when the queue refused it and it
// must stay pending.
template <typename Record>
bool flush_one(InputQueue& queue, const Record& record, uint8_t kind, bool allowed_before_start) {
  // A record that cannot be encoded counts as done: returning false would keep it pending, and
  // each later flush would fail on it again.
  auto encoded = desktop::encode_wire_record(record);
  if (!encoded) {
    log_desktop("dropped an unencodable control record kind=" + std::to_string(kind));
    return true;
  }
  std::vector<Bytes> records;
  records.push_back(std::move(*encoded));
  return queue.queue_control_record(std::move(records), allowed_before_start);
}

}  // namespace

bool TransportLock::release() {
  // Makes a second call harmless, so the destructor may follow an explicit release.
  if (!lock_.owns_lock()) return false;
  bool wake_writer = wake_ == Wake::All;
  // Runs under the lock and before release_waiters, so the waiters are judged by the queue as the
  // direct send left it.
  if (wake_ == Wake::Input) wake_writer = send_while_writer_idle(shared_);
  bool woken = shared_.fields.queue.release_waiters();
  lock_.unlock();
  if (wake_writer || woken) shared_.changed.notify_all();
  // Called after the unlock, because a sink that turns back to the transport would block on a
  // mutex its own thread holds.
  if (woken) shared_.sink->input_ready(shared_.instance);
  return woken;
}

void start_desktop_thread(const char* name, std::function<void()> body) {
  auto thread = start_named_thread(
      name,
      [name, body = std::move(body)] {
        try {
          body();
        } catch (const std::exception& error) {
          // The transport's shared state may be half-changed: continuing
          // would be worse.
          std::fprintf(stderr, "desktop: %s failed: %s\n", name, error.what());
          std::abort();
        }
      },
      logging::Component::Desktop);
  // Giving up is the only way on: the spawner has already counted the thread as live, and with no
  // thread to lower that count close_transport would wait for ever.
  if (!thread) {
    std::fputs("desktop: spawn desktop thread\n", stderr);
    std::abort();
  }
  // The transport's threads end with its connection; its teardown waits for
  // them through the shared state, which outlives whoever started them.
  thread->detach();
}

SpawnedTransport spawn_desktop_transport(std::string peer_id, std::string pairing_token, uint64_t instance,
                                         DesktopConnect connect, TransportClock clock, std::shared_ptr<Meter> meter) {
  meter->attach(instance);
  // Shared by the metered sink, the status poster and the caller, so it lives as long as any of
  // them.
  auto queue = SessionQueue::create(kSessionQueueEvents, kSessionQueueBytes, instance);
  if (!queue) {
    std::fputs("desktop: positive limits\n", stderr);
    std::abort();
  }
  auto sink = std::make_shared<MeteredSink>(queue, std::move(meter));
  EventPoster post = [queue](uint8_t code) { queue->post_session_event(session_event::Status{code}); };
  auto shared = std::make_shared<TransportShared>(std::move(peer_id), std::move(pairing_token), std::move(sink),
                                                  std::move(connect), std::move(clock), std::move(post), instance);
  bool start = false;
  {
    std::lock_guard lock(shared->state_mutex);
    TransportFields& f = shared->fields;
    if (f.state == TransportState::Idle && !f.closing && !f.closed) {
      f.state = TransportState::Connecting;
      // Counted before the thread exists, so a close_transport arriving in between waits for it
      // instead of declaring the transport ended.
      ++f.live_threads;
      start = true;
    }
  }
  shared->changed.notify_all();
  if (start) {
    start_desktop_thread("desktop-connect", [reader = shared]() mutable { run_desktop_transport(std::move(reader)); });
  }
  return {std::move(shared), std::move(queue)};
}

bool send_while_writer_idle(TransportShared& shared) {
  TransportFields& f = shared.fields;
  // True leaves the work to the writer. While it holds a record, or the rest of one is parked in
  // unsent, sending here would put new bytes ahead of or into the middle of that record.
  if (f.writer_busy || f.unsent || !f.writer_alive || f.closing || !f.video_socket) return true;
  const int fd = f.video_socket->fd();
  // Beyond a few keys' worth (a paste, a long release burst) the rest is the
  // writer's: the caller is the viewer's main thread.
  size_t budget = kDirectSendBytes;
  for (;;) {
    std::optional<Bytes> record = f.queue.next_outgoing_record(shared.clock());
    // Everything queued for now has been sent, so the writer can go on sleeping.
    if (!record) return false;
    ssize_t sent = 0;
    // With 4000 of the 4096 bytes used, 96 are left: a record of 200 bytes is not tried, sent
    // stays 0 and the record is parked whole. MSG_DONTWAIT keeps a full socket from blocking the
    // caller.
    if (record->size() <= budget) sent = ::send(fd, record->data(), record->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(record->size())) {
      budget -= record->size();
      // Only a record the socket took whole is completed here; a parked one is not.
      f.queue.complete_record();
      continue;
    }
    // A full socket, a part sent or a failure: the writer goes on from here
    // and meets the failure itself.
    if (sent > 0) record->erase(record->begin(), record->begin() + sent);
    f.unsent = std::move(*record);
    return true;
  }
}

void begin_teardown(TransportFields& f) {
  // Several paths can start the teardown; only the first one acts.
  if (f.closing) return;
  f.closing = true;
  // Ended is final and must not fall back to Closing, or a caller waiting in close_transport would
  // miss it.
  if (f.state != TransportState::Ended) f.state = TransportState::Closing;
  f.queue.close();
  f.unsent.reset();
  // Shutting down wakes a thread blocked on the socket; the handle itself stays in the fields.
  if (f.video_socket) desktop::shutdown_desktop_socket(*f.video_socket);
  if (f.audio_socket) desktop::shutdown_desktop_socket(*f.audio_socket);
}

void clear_input(TransportFields& f) {
  // Stops at the maximum instead of wrapping to 0, so the epoch never returns to an earlier value.
  if (f.input_epoch != std::numeric_limits<uint64_t>::max()) ++f.input_epoch;
  f.queue.clear_held_input();
}

void close_transport(const TransportHandle& handle) {
  TransportShared& shared = *handle;
  bool first = false;
  {
    // Taking the event lock waits out a post in progress; once owner_closed is set under it, later
    // posts return without an event.
    std::lock_guard events(shared.event_mutex);
    std::lock_guard lock(shared.state_mutex);
    TransportFields& f = shared.fields;
    first = !f.closed;
    f.closed = f.owner_closed = f.closed_locally = true;
    f.audio_streaming = false;
    f.pending_viewport.reset();
    f.pending_flag.reset();
    begin_teardown(f);
    // With no live thread nobody else would set Ended, and the wait below would not finish.
    if (first && f.live_threads == 0) f.state = TransportState::Ended;
  }
  shared.changed.notify_all();
  // The sink is called with neither lock held, and by the first close only.
  if (first) shared.sink->sink_closed();
  std::unique_lock lock(shared.state_mutex);
  shared.changed.wait(lock, [&] { return shared.fields.state == TransportState::Ended; });
}

void post_transport_event(TransportShared& shared, uint8_t code) {
  // Held through post_event, so close_transport cannot slip in between the check and the post. The
  // state lock covers only the two reads and is free again before the callable runs.
  std::lock_guard events(shared.event_mutex);
  bool owner_closed = false;
  bool closing = false;
  {
    std::lock_guard lock(shared.state_mutex);
    owner_closed = shared.fields.owner_closed;
    closing = shared.fields.closing;
  }
  if (owner_closed) return;
  // The end of audio is expected during a teardown, so it is not reported then.
  if (code == desktop::stream_status::AudioEnded && closing) return;
  shared.post_event(code);
}

void fail_transport_open(TransportShared& shared, DesktopOpenOutcome outcome) {
  log_desktop("open failed: " + std::string(desktop::open_outcome_name(outcome)));
  // Posted ahead of the teardown and sink_closed, so the reason precedes the close. This function
  // leaves the live count alone: the calling thread still has to finish through
  // finish_transport_thread.
  post_transport_event(shared, desktop::stream_status::of(outcome));
  {
    std::lock_guard lock(shared.state_mutex);
    shared.fields.audio_streaming = false;
    begin_teardown(shared.fields);
  }
  shared.changed.notify_all();
  shared.sink->sink_closed();
}

void finish_transport_thread(TransportShared& shared) {
  {
    std::lock_guard lock(shared.state_mutex);
    TransportFields& f = shared.fields;
    if (f.live_threads > 0) --f.live_threads;
    // Going from 2 to 1 changes no state; going from 1 to 0 ends the transport. A thread that
    // starts another must therefore raise the count before it finishes itself.
    if (f.live_threads == 0) f.state = TransportState::Ended;
  }
  shared.changed.notify_all();
}

bool send_start_record(const TransportHandle& handle, uint32_t id1, uint32_t id2, uint32_t width, uint32_t height,
                       uint8_t frame_rate, uint32_t bitrate, uint8_t flags, uint8_t option) {
  auto encoded = desktop::encode_wire_record(
      desktop::input_record::Start{id1, id2, width, height, frame_rate, bitrate, flags, option});
  if (!encoded) return false;
  TransportLock lock(*handle);
  if (lock->closed) return false;
  // Only a start made before one was accepted sets the view-only mode; a later start replaces the
  // ids but not this.
  if (!lock->started) lock->view_only = (flags & desktop::start_flag::ViewOnly) != 0;
  lock->stream_id1 = id1;
  lock->stream_id2 = id2;
  lock->started = lock->queue.queue_start_record(std::move(*encoded));
  return lock->started;
}

void flush_control_records(TransportFields& f) {
  if (f.pending_viewport) {
    const PendingViewport& v = *f.pending_viewport;
    // A refused viewport stays pending and holds the flag back too, which keeps their order. The
    // last argument lets the flag, but not the viewport, be queued before the start record.
    if (!flush_one(f.queue, desktop::input_record::SetViewport{v.width, v.height, v.scale}, 29, false)) return;
    f.pending_viewport.reset();
  }
  if (f.pending_flag) {
    if (!flush_one(f.queue, desktop::input_record::ByteControl{*f.pending_flag}, 27, true)) return;
    f.pending_flag.reset();
  }
}

bool request_viewport(const TransportHandle& handle, uint16_t width, uint16_t height, uint16_t scale) {
  bool stored = false;
  {
    TransportLock lock(*handle);
    if (!lock->closed && lock->started) {
      // One slot holds the latest size: a newer request replaces one still pending, so outdated
      // sizes are not sent.
      lock->pending_viewport = PendingViewport{width, height, scale};
      flush_control_records(*lock);
      // True means the viewport was stored, even if the queue refused it and it still waits in its
      // slot.
      stored = true;
    }
  }
  // A stored viewport changes whether input is accepted: the session re-asks.
  if (stored) handle->sink->input_ready(handle->instance);
  return stored;
}

bool queue_control_flag(const TransportHandle& handle, uint8_t value) {
  bool stored = false;
  {
    TransportLock lock(*handle);
    // Unlike a viewport, a flag needs no earlier start, since its record may be queued before it.
    if (!lock->closed) {
      lock->pending_flag = value;
      flush_control_records(*lock);
      stored = true;
    }
  }
  if (stored) handle->sink->input_ready(handle->instance);
  return stored;
}

void set_stream_ids(const TransportHandle& handle, uint32_t id1, uint32_t id2) {
  // No thread waits for the ids, so the release skips the wake-up of the writer.
  TransportLock lock(*handle, TransportLock::Wake::Quiet);
  lock->stream_id1 = id1;
  lock->stream_id2 = id2;
}

std::optional<std::string> open_reply_relay(const TransportHandle& handle) {
  std::lock_guard lock(handle->state_mutex);
  return handle->fields.relay;
}

TransportState transport_state(const TransportHandle& handle) {
  std::lock_guard lock(handle->state_mutex);
  return handle->fields.state;
}

}  // namespace corvanta::viewer
