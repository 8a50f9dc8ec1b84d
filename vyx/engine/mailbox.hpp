#pragma once
// The engine thread's inbound queue: host messages and task wake-ups from any
// thread. Once closed (the engine has stopped) every post is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "vyx/protocol/engine_message.hpp"

namespace vyx {

struct TaskWake {
  uint64_t task = 0;
};

// Answered once the engine has handled everything posted before it, run its
// ready tasks and sent its batch: the engine is idle as of that moment.
struct IdleBarrier {
  std::function<void()> reached;
};

using MailboxItem = std::variant<EngineMessage, TaskWake, IdleBarrier>;

class Mailbox {
 public:
  // False when the mailbox is closed; the item is dropped.
  bool post(MailboxItem item);
  // Waits until something is queued, then takes all of it.
  std::vector<MailboxItem> wait_all();
  // As wait_all, but gives up at `deadline` (answering what is queued, maybe nothing).
  std::vector<MailboxItem> wait_all_until(std::chrono::steady_clock::time_point deadline);
  // Takes what is queued without waiting.
  std::vector<MailboxItem> take_all();
  // Drops what is queued and refuses later posts.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MailboxItem> items_;
  bool closed_ = false;
};

// A cloneable sending end of an engine's message channel. Sending never
// blocks; a message sent after the engine stopped is dropped.
class EngineSender {
 public:
  EngineSender() = default;
  explicit EngineSender(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  bool send(EngineMessage message) const;
  // Calls `reached` on the engine thread once the engine is idle; false
  // (and never called) when the engine has stopped.
  bool barrier(std::function<void()> reached) const;
  bool is_closed() const { return !mailbox_ || mailbox_->closed(); }

 private:
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace vyx
