/*
 * A mutex-guarded queue carries items from posting threads to the engine, which takes everything
 * queued in one go and in posting order. Closing empties the queue, wakes the waiters and makes
 * later posts answer false. EngineSender wraps a shared mailbox and treats having none as closed.
 */
#include "vyx/engine/mailbox.hpp"

namespace vyx {

bool Mailbox::post(MailboxItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
  }
  // Notifying after the lock is released spares the woken thread from blocking on the mutex
  // straight away.
  ready_.notify_one();
  return true;
}

std::vector<MailboxItem> Mailbox::wait_all() {
  std::unique_lock lock(mutex_);
  // Closing also ends the wait, so an empty result here means the mailbox is closed.
  ready_.wait(lock, [&] { return !items_.empty() || closed_; });
  std::vector<MailboxItem> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

std::vector<MailboxItem> Mailbox::wait_all_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; });
  std::vector<MailboxItem> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

std::vector<MailboxItem> Mailbox::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<MailboxItem> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

void Mailbox::close() {
  // Declared outside the locked block so the items are destroyed after unlocking; a destructor
  // that used this mailbox would otherwise deadlock.
  std::deque<MailboxItem> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
  }
  ready_.notify_all();
}

bool Mailbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool EngineSender::send(EngineMessage message) const {
  if (!mailbox_) return false;
  return mailbox_->post(std::move(message));
}

}  // namespace vyx

namespace vyx {

bool EngineSender::barrier(std::function<void()> reached) const {
  if (!mailbox_) return false;
  // The barrier shares the queue with messages, which places it behind everything posted earlier.
  return mailbox_->post(IdleBarrier{std::move(reached)});
}

}  // namespace vyx
