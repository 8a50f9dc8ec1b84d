/*
 * Carries update work from other threads to a single service thread and holds the controller's
 * launch and schedule steps. post queues a message and sets the wake-up, the loop takes the
 * wake-up and drains the queue, and handle_update_message turns a message into a call on the
 * controller or its platform. Messages and the wake-up have separate mutexes that are never held
 * together. The schedule steps read and write the platform's record without the controller lock
 * and take that lock only for short looks at its state.
 */
#include "src/update/update_service.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include "core/update/check_schedule.hpp"

namespace corvanta::update {

void UpdateMessageQueue::post(UpdateMessage message) {
  {
    std::lock_guard lock(messages_mutex_);
    // The newer message goes to the back instead of taking the old one's place: Tick, CheckNow and
    // another Tick leave CheckNow, Tick.
    std::erase_if(messages_, [&](const UpdateMessage& queued) { return queued.index() == message.index(); });
    messages_.push_back(std::move(message));
  }
  {
    std::lock_guard lock(wake_mutex_);
    // Set only after the message is queued, so a woken loop finds it. The flag also keeps a
    // wake-up that arrives while nobody waits.
    wake_pending_ = true;
  }
  wake_.notify_one();
}

std::optional<UpdateMessage> UpdateMessageQueue::take() {
  std::lock_guard lock(messages_mutex_);
  if (messages_.empty()) return std::nullopt;
  UpdateMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool UpdateMessageQueue::wait_for_wake_up() {
  std::unique_lock lock(wake_mutex_);
  wake_.wait(lock, [&] { return wake_pending_ || closed_; });
  // A pending wake-up wins over closing: after post and close this gives true once, then false, so
  // the posted message is still taken.
  return std::exchange(wake_pending_, false);
}

void UpdateMessageQueue::close() {
  {
    std::lock_guard lock(wake_mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

void handle_update_message(UpdateController& controller, const UpdateMessage& message) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, update_message::Launch>) {
          controller.on_update_launch(m.now);
        } else if constexpr (std::is_same_v<M, update_message::Tick>) {
          controller.start_automatic_check_if_due(m.now);
        } else if constexpr (std::is_same_v<M, update_message::CheckNow>) {
          controller.spawn_update_worker(m.request);
        } else if constexpr (std::is_same_v<M, update_message::Answer>) {
          // The view already shows a failure.
          (void)controller.apply_automatic_checks_answer(m.answer);
        } else {
          // Cancel is the only variant left for this branch; a new one without a branch of its own
          // would land here and cancel.
          if (controller.platform()) controller.platform()->cancel_update();
        }
      },
      message);
}

void update_service_loop(UpdateController& controller, UpdateMessageQueue& queue) {
  while (queue.wait_for_wake_up()) {
    while (auto message = queue.take()) {
      // An exception that left the thread function would end the process; caught per message, it
      // costs only that message.
      try {
        handle_update_message(controller, *message);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "corvanta: update service: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "corvanta: update service: unknown error\n");
      }
    }
  }
}

UpdateService::UpdateService(std::shared_ptr<UpdateController> controller)
    : queue_(std::make_shared<UpdateMessageQueue>()) {
  auto thread = start_named_thread("corvanta-updates", [controller = std::move(controller), queue = queue_] {
    update_service_loop(*controller, *queue);
  });
  if (!thread) {
    std::fprintf(stderr, "corvanta: %s\n", thread.error().c_str());
    std::abort();
  }
  thread_ = std::move(*thread);
}

UpdateService::~UpdateService() {
  queue_->close();
  thread_.join();
}

uint64_t update_clock_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// Launch and schedule operations of the controller: they run on the service
// thread, and the answer's saving reaches them too.

void UpdateController::on_update_launch(uint64_t now) {
  if (!platform_) return;
  uint64_t generation = 0;
  uint64_t token = 0;
  {
    auto state = lock();
    generation = state->generation;
    token = state->answer_token;
  }
  // The platform calls below run unlocked, so the view may have moved on; the question or the
  // failure is shown only if nothing changed since.
  auto unchanged_idle = [&](const UpdateControllerState& state) {
    return state.generation == generation && state.answer_token == token && view_is<update_view::Idle>(state.view);
  };
  auto schedule = platform_->read_schedule();
  if (schedule.launched_before) {
    if (platform_->preferences_saved()) {
      start_automatic_check_if_due(now);
      return;
    }
    auto state = lock();
    if (unchanged_idle(*state)) state->view = update_view::AskAutomaticChecks{};
    return;
  }
  // The first launch only remembers that it happened.
  if (platform_->write_schedule({1, true, schedule.last_check})) return;
  auto state = lock();
  if (unchanged_idle(*state)) state->view = update_view::Failed{std::string(kUpdaterFailed)};
}

bool UpdateController::start_automatic_check_if_due(uint64_t now) {
  uint64_t token = lock()->answer_token;
  // An empty delay means checks are off, unsaved or without a platform. An empty optional also
  // differs from 0, so that case returns here too.
  if (next_check_delay(now) != 0) return false;
  auto request = request_update_check(true, now, true, token);
  return request && spawn_update_worker(*request);
}

std::optional<uint64_t> UpdateController::next_check_delay(uint64_t now) {
  if (!platform_ || !platform_->preferences_saved() || !platform_->automatic_checks_enabled()) return std::nullopt;
  auto fallback = lock()->fallback_last_check;
  auto schedule = platform_->read_schedule();
  // record_last_check leaves a fallback when its write failed, so the stored time is then the
  // older one and must not be used.
  auto delay = check_delay(now, fallback ? fallback : schedule.last_check);
  if (delay.clock_went_back) record_last_check(now, schedule.launched_before);
  return delay.seconds;
}

bool UpdateController::record_last_check(uint64_t now, bool launched_before) {
  bool written = platform_->write_schedule({1, launched_before, now}).has_value();
  auto state = lock();
  state->fallback_last_check = written ? std::nullopt : std::optional<uint64_t>(now);
  return written;
}

}  // namespace corvanta::update
