#pragma once
// The update service thread: launch handling, the daily automatic check,
// user checks, the automatic-checks answer and cancels, one message at a
// time, so the GTK main thread never waits on the updater.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/base/named_thread.hpp"
#include "src/update/update_controller.hpp"

namespace corvanta::update {

namespace update_message {
struct Launch {
  uint64_t now = 0;
};
struct Tick {
  uint64_t now = 0;
};
struct CheckNow {
  CheckRequest request;
};
struct Answer {
  AutomaticChecksAnswer answer;
};
struct Cancel {};
}  // namespace update_message

using UpdateMessage = std::variant<update_message::Launch, update_message::Tick, update_message::CheckNow,
                                   update_message::Answer, update_message::Cancel>;

// At most one message of each variant is queued: a newer one replaces the
// older. Wake-ups collapse into one pending wake-up.
class UpdateMessageQueue {
 public:
  void post(UpdateMessage message);
  // Oldest first; none once the queue is empty.
  std::optional<UpdateMessage> take();
  // Consumes the pending wake-up; false once closed with none pending.
  bool wait_for_wake_up();
  void close();

 private:
  std::mutex messages_mutex_;
  std::deque<UpdateMessage> messages_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

void handle_update_message(UpdateController& controller, const UpdateMessage& message);

// Runs the service loop on a thread of its own until destroyed: then the
// channel closes and the thread ends after the message in hand.
class UpdateService {
 public:
  explicit UpdateService(std::shared_ptr<UpdateController> controller);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  void post(UpdateMessage message) { queue_->post(std::move(message)); }

 private:
  std::shared_ptr<UpdateMessageQueue> queue_;
  NamedThread thread_;
};

void update_service_loop(UpdateController& controller, UpdateMessageQueue& queue);

// Whole seconds since the Unix epoch; 0 for a clock before it.
uint64_t update_clock_now();

}  // namespace corvanta::update
