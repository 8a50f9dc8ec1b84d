#pragma once
// "viewer-close": tearing a desktop transport down blocks until its threads
// have ended, so the main thread hands closed sessions' transports to this
// thread, which closes them one at a time in the order they came and only
// then gives their admission back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "desktop/session/transport.hpp"

namespace corvanta::viewer {

// One transport counted against `max_transports`; giving it up lowers the count.
class TransportAdmission {
 public:
  explicit TransportAdmission(std::shared_ptr<std::atomic<uint64_t>> counter) : counter_(std::move(counter)) {}
  TransportAdmission(TransportAdmission&& other) noexcept = default;
  TransportAdmission& operator=(TransportAdmission&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = std::move(other.counter_);
    }
    return *this;
  }
  TransportAdmission(const TransportAdmission&) = delete;
  TransportAdmission& operator=(const TransportAdmission&) = delete;
  ~TransportAdmission() { release(); }

 private:
  void release() {
    if (counter_) counter_->fetch_sub(1);
    counter_.reset();
  }
  std::shared_ptr<std::atomic<uint64_t>> counter_;
};

// Ends a transport and waits for its threads; the owner's tests replace it.
using TransportCloser = std::function<void(const SpawnedTransport&)>;

struct QueuedTeardown {
  SpawnedTransport transport;
  TransportAdmission admission;
};

struct CloserState {
  struct Fields {
    std::deque<QueuedTeardown> queue;
    std::vector<QueuedTeardown> failed;  // their close threw; their admission stays counted
    bool busy = false;
    bool shut_down = false;
    bool ended = false;  // the thread is gone: nothing queued from now on is served
  };
  // Nothing that can throw runs under this lock, so it cannot be left broken.
  std::mutex mutex;
  Fields fields;                        // guarded by mutex
  std::condition_variable changed;      // wakes the closer and a waiting shutdown alike
  TransportCloser close;
};

class CloserHandle {
 public:
  // Starts "viewer-close"; the thread-start error when it cannot start.
  static IoResult<std::shared_ptr<CloserHandle>> start(uint64_t max_transports, TransportCloser close);
  ~CloserHandle();
  CloserHandle(const CloserHandle&) = delete;
  CloserHandle& operator=(const CloserHandle&) = delete;

  // Counts one more open transport unless `max_transports` are counted.
  std::optional<TransportAdmission> admit();
  uint64_t admitted() const { return admissions_->load(); }
  uint64_t max_transports() const { return max_transports_; }
  // Aborts when the queue already holds `max_transports` entries: every
  // queued transport holds an admission, so that cannot happen.
  void enqueue(SpawnedTransport transport, TransportAdmission admission);

  const std::shared_ptr<CloserState>& state() const { return state_; }

 private:
  friend IoResult<void> shutdown_viewer_owner(std::shared_ptr<CloserHandle> handle);
  CloserHandle(std::shared_ptr<CloserState> state, uint64_t max_transports)
      : state_(std::move(state)), max_transports_(max_transports) {}

  std::shared_ptr<CloserState> state_;
  std::shared_ptr<std::atomic<uint64_t>> admissions_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t max_transports_;
  std::mutex join_mutex_;
  NamedThread thread_;  // taken once, by the shutdown
  std::shared_ptr<std::atomic<bool>> thread_failed_ = std::make_shared<std::atomic<bool>>(false);
};

void shut_viewer_closer(CloserState& state);

// Waits for the closer to drain, checks that nothing is left over and joins
// it. Fails with "viewer owner has not shut down", "viewer transport teardown
// panicked", "viewer sessions remain active" or "viewer closer panicked".
IoResult<void> shutdown_viewer_owner(std::shared_ptr<CloserHandle> handle);

}  // namespace corvanta::viewer
