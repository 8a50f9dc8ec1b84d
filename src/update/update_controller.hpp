#pragma once
// The update pipeline as the window, the menu and the service thread see it:
// the view state, which user action is allowed when, and the workers that
// run checks, downloads and installations. Results apply only while the
// generation they started with is current. The state lock is never held
// across a platform call.

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/expected.hpp"
#include "core/base/sync.hpp"
#include "core/update/update_platform.hpp"
#include "core/update/update_view_state.hpp"

namespace corvanta::update {

enum class UpdateJobKind : uint8_t { None, User, Automatic };

struct UpdateControllerState {
  UpdateViewState view;
  uint64_t generation = 0;
  UpdateJobKind job_kind = UpdateJobKind::None;
  // Advanced when the user asks for a check while something is shown: the
  // window presents itself again when it sees the counter change.
  uint64_t present_requests = 0;
  uint64_t answer_token = 0;
  bool answer_pending = false;
  bool relaunch_requested = false;
  // Kept only while schedule.json cannot be written, so a broken store does
  // not make every tick check again.
  std::optional<uint64_t> fallback_last_check;
};

struct CheckRequest {
  uint64_t generation = 0;
  uint64_t time = 0;
  bool automatic = false;
  friend bool operator==(const CheckRequest&, const CheckRequest&) = default;
};

struct AutomaticChecksAnswer {
  UpdateViewState view;
  uint64_t time = 0;
  uint64_t token = 0;
  uint64_t generation = 0;
  bool enabled = false;
};

// Why a controller may have no platform.
inline constexpr std::string_view kNoSignedFeedReason = "No signed update feed is configured.";
inline constexpr std::string_view kNoPackageFormatReason = "This installation has no package format marker.";

class UpdateController : public std::enable_shared_from_this<UpdateController> {
 public:
  explicit UpdateController(std::shared_ptr<UpdatePlatform> platform, std::string unavailable_reason = {})
      : platform_(std::move(platform)), unavailable_reason_(std::move(unavailable_reason)) {}

  // The state under its lock for a holder that may change it: releasing it
  // tells the change listener, on the releasing thread, with the lock free.
  class StateLock {
   public:
    StateLock(StateLock&& other) noexcept : owner_(other.owner_), guard_(std::move(other.guard_)) {
      other.guard_.reset();
    }
    StateLock& operator=(StateLock&&) = delete;
    ~StateLock();
    UpdateControllerState& operator*() { return **guard_; }
    UpdateControllerState* operator->() { return &**guard_; }

   private:
    friend class UpdateController;
    StateLock(UpdateController& owner, Mutex<UpdateControllerState>::Guard guard)
        : owner_(&owner), guard_(std::move(guard)) {}
    UpdateController* owner_;
    std::optional<Mutex<UpdateControllerState>::Guard> guard_;
  };

  // A poisoned lock is used as it is: the state is plain values and every
  // reader copes with any of them.
  StateLock lock() { return StateLock(*this, state_.lock_ignoring_poison()); }
  // For reading only: tells nobody.
  Mutex<UpdateControllerState>::Guard read() const { return state_.lock_ignoring_poison(); }
  // Called after every change (or possible change) of the state, from any
  // thread: the window refreshes then, instead of looking on a timer.
  void set_change_listener(std::function<void()> listener);
  const std::shared_ptr<UpdatePlatform>& platform() const { return platform_; }
  // Why there is no platform, when the start said; empty otherwise.
  const std::string& unavailable_reason() const { return unavailable_reason_; }

  std::optional<CheckRequest> request_update_check(bool automatic, uint64_t now, bool require_token,
                                                   uint64_t token);
  // Whether a check worker was started. An internal error of the platform is
  // passed on after the state is put back.
  bool spawn_update_worker(const CheckRequest& request);
  bool start_download();
  bool start_install();
  // Whether a check or download was running; the caller then posts Cancel.
  bool cancel_update_job();
  void clear_update_result();
  // `shown` is the index of the view variant the window showed.
  bool dismiss_update_state(size_t shown);
  UpdateViewState update_view_snapshot() const;
  // Reads and clears the relaunch request of a finished installation; the
  // window shell quits and starts again when it was set.
  // The window shell asks on every tick: it looks first, so asking changes
  // nothing and wakes no listener.
  bool take_relaunch_request() {
    if (!read()->relaunch_requested) return false;
    return std::exchange(lock()->relaunch_requested, false);
  }
  Expected<AutomaticChecksAnswer, std::string> prepare_automatic_checks_answer(bool enabled, uint64_t now);
  Expected<void, std::string> apply_automatic_checks_answer(const AutomaticChecksAnswer& answer);

  // Launch-time and scheduled work of the service thread.
  void on_update_launch(uint64_t now);
  bool start_automatic_check_if_due(uint64_t now);
  std::optional<uint64_t> next_check_delay(uint64_t now);
  bool record_last_check(uint64_t now, bool launched_before);

  // Applies a finished check while its generation is current, and records it.
  void finish_update_check(uint64_t generation, const CheckOutcome& outcome, uint64_t time);

 private:
  void run_check_worker(std::unique_ptr<CheckJob> job, uint64_t generation, uint64_t time, bool automatic);
  void run_download_worker(const std::string& version, uint64_t generation);
  void run_install_worker(uint64_t generation);

  void changed();

  mutable Mutex<UpdateControllerState> state_;
  std::shared_ptr<UpdatePlatform> platform_;
  std::mutex listener_mutex_;
  std::shared_ptr<const std::function<void()>> listener_;
  std::string unavailable_reason_;
};

std::shared_ptr<UpdateController> update_controller_new(std::shared_ptr<UpdatePlatform> platform,
                                                         std::string unavailable_reason = {});

}  // namespace corvanta::update
