#include "src/helper/native/foreign_close.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/base/named_thread.hpp"

namespace corvanta::helper::native {
namespace {

class Closer {
 public:
  void push(std::vector<OwnedFd>& descriptors, bool may_close_here) {
    std::unique_lock lock(mutex_);
    if ((!started_ && !start()) || (may_close_here && pending_.size() >= kCloseBacklogLimit)) {
      lock.unlock();
      descriptors.clear();  // no closer, or a peer's session that must pay itself
      return;
    }
    for (OwnedFd& descriptor : descriptors) {
      if (descriptor) pending_.push_back(std::move(descriptor));
    }
    ++queued_;
    ready_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    uint64_t target = queued_;
    done_.wait(lock, [&] { return !started_ || closed_ >= target; });
  }

  void wait_taken() {
    std::unique_lock lock(mutex_);
    uint64_t target = queued_;
    done_.wait(lock, [&] { return !started_ || taken_ >= target; });
  }

 private:
  bool start() {
    auto thread = start_named_thread("corvanta-tun-close", [this] { run(); }, logging::Component::TunHelper);
    if (!thread) return false;
    // The closer serves the whole process and is never destroyed.
    thread->detach();
    started_ = true;
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !pending_.empty() || closed_ < queued_; });
      std::deque<OwnedFd> batch = std::move(pending_);
      pending_.clear();
      uint64_t reached = queued_;
      taken_ = reached;
      done_.notify_all();
      lock.unlock();
      batch.clear();  // the closes that may block, with no lock held
      lock.lock();
      closed_ = reached;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<OwnedFd> pending_;
  uint64_t queued_ = 0;  // batches handed over
  uint64_t taken_ = 0;   // batches the closer is closing or has closed
  uint64_t closed_ = 0;  // batches closed
  bool started_ = false;
};

// Never destroyed: the detached thread may still be closing at exit.
Closer& closer() {
  static Closer* instance = new Closer();
  return *instance;
}

std::vector<OwnedFd> just(OwnedFd descriptor) {
  std::vector<OwnedFd> one;
  if (descriptor) one.push_back(std::move(descriptor));
  return one;
}

}  // namespace

void close_later(std::vector<OwnedFd> descriptors) {
  if (!descriptors.empty()) closer().push(descriptors, false);
}

void close_later(OwnedFd descriptor) { close_later(just(std::move(descriptor))); }

void close_later_or_here(std::vector<OwnedFd> descriptors) {
  if (!descriptors.empty()) closer().push(descriptors, true);
}

void close_later_or_here(OwnedFd descriptor) { close_later_or_here(just(std::move(descriptor))); }

void wait_for_closes_for_testing() { closer().wait_idle(); }

void wait_for_closing_for_testing() { closer().wait_taken(); }

}  // namespace corvanta::helper::native
