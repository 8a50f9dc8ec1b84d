/*
 * Closes transports on a thread of their own, so that whoever hands one over does not wait for its
 * threads to end. A transport is admitted against a limit, queued together with its admission,
 * closed by the loop, and only then uncounted. The queue and its flags are shared under one mutex
 * and one condition variable. An orderly end takes two steps: shut_viewer_closer sets the flag,
 * then shutdown_viewer_owner waits for the queue to drain and joins the thread.
 */
#include "desktop/session/viewer_closer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corvanta::viewer {
namespace {

void run_viewer_closer(const std::shared_ptr<CloserState>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return !state->fields.queue.empty() || state->fields.shut_down; });
    if (state->fields.queue.empty()) {  // shut down, and the whole queue is done
      state->fields.ended = true;
      state->changed.notify_all();
      return;
    }
    QueuedTeardown next = std::move(state->fields.queue.front());
    state->fields.queue.pop_front();
    // Set under the same lock as the pop, so a waiting shutdown never sees an empty queue while a
    // transport is still being closed.
    state->fields.busy = true;
    // The close can block for long, and enqueue needs this mutex.
    lock.unlock();
    bool failed = false;
    try {
      state->close(next.transport);
    } catch (...) {
      failed = true;
    }
    lock.lock();
    if (failed) {
      // Kept whole, so its admission stays counted, and the loop goes on with the next transport.
      state->fields.failed.push_back(std::move(next));
    } else {
      // The transport goes first: its admission is freed only once it is gone.
      next.transport = {};
      // Left to its destructor, `next` would drop its members in reverse order, the admission
      // before the transport. Assigning an empty admission lowers the count here, before busy is
      // cleared.
      next.admission = TransportAdmission(nullptr);
    }
    state->fields.busy = false;
    state->changed.notify_all();
  }
}

}  // namespace

IoResult<std::shared_ptr<CloserHandle>> CloserHandle::start(uint64_t max_transports, TransportCloser close) {
  auto state = std::make_shared<CloserState>();
  state->close = close ? std::move(close) : TransportCloser([](const SpawnedTransport& t) { close_transport(t.handle); });
  std::shared_ptr<CloserHandle> handle(new CloserHandle(state, max_transports));
  // The thread captures the state and the failure flag but not the handle, so it never keeps the
  // handle alive and can outlast it.
  auto thread = start_named_thread("viewer-close", [state, failed = handle->thread_failed_] {
    try {
      run_viewer_closer(state);
    } catch (...) {
      failed->store(true);
      std::lock_guard lock(state->mutex);
      // Without this, a shutdown waiting for the queue to drain would never wake.
      state->fields.ended = true;
      state->changed.notify_all();
    }
  });
  if (!thread) return io_fail(IoError{EAGAIN, thread.error()});
  std::lock_guard lock(handle->join_mutex_);
  handle->thread_ = std::move(*thread);
  return handle;
}

CloserHandle::~CloserHandle() {
  // The last reference gone: the thread finishes its queue and ends on its own.
  shut_viewer_closer(*state_);
  std::lock_guard lock(join_mutex_);
  // The last reference gone without a shutdown: closing a transport waits
  // for its threads, which nobody must wait for here.
  thread_.detach();
}

std::optional<TransportAdmission> CloserHandle::admit() {
  uint64_t current = admissions_->load();
  while (current < max_transports_) {
    // A failed exchange reloads `current`, and the limit is checked again. With a limit of 2 and a
    // count of 1, two callers may race: one makes it 2, the other then sees 2 and gets nothing.
    if (admissions_->compare_exchange_weak(current, current + 1)) return TransportAdmission(admissions_);
  }
  return std::nullopt;
}

void CloserHandle::enqueue(SpawnedTransport transport, TransportAdmission admission) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fields.queue.size() >= max_transports_) {
      std::fputs("desktop: assertion failed: state.queued.len() < self.limit\n", stderr);
      std::abort();
    }
    state_->fields.queue.push_back({std::move(transport), std::move(admission)});
  }
  // The closer and a waiting shutdown share this condition variable, so waking just one could wake
  // the wrong one.
  state_->changed.notify_all();
}

void shut_viewer_closer(CloserState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.fields.shut_down = true;
  }
  state.changed.notify_all();
}

IoResult<void> shutdown_viewer_owner(std::shared_ptr<CloserHandle> handle) {
  {
    std::unique_lock lock(handle->state_->mutex);
    auto& fields = handle->state_->fields;
    if (!fields.shut_down) return io_fail(IoError::other("viewer owner has not shut down"));
    // A session closed after the closer ended stays queued, and counted.
    handle->state_->changed.wait(lock, [&] { return (fields.queue.empty() && !fields.busy) || fields.ended; });
    // Checked before the admissions, because a failed teardown also keeps its admission and would
    // otherwise be reported as an active session.
    if (!fields.failed.empty()) return io_fail(IoError::other("viewer transport teardown panicked"));
  }
  if (handle->admissions_->load() != 0) return io_fail(IoError::other("viewer sessions remain active"));
  NamedThread thread;
  {
    std::lock_guard lock(handle->join_mutex_);
    // Taking the thread out under the lock means only one caller can join it. The join itself runs
    // without the lock.
    thread = std::exchange(handle->thread_, NamedThread());
  }
  if (thread.joinable()) {
    thread.join();
    if (handle->thread_failed_->load()) return io_fail(IoError::other("viewer closer panicked"));
  }
  return {};
}

}  // namespace corvanta::viewer
