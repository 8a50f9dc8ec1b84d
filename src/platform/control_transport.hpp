#pragma once
// The Linux control transport and endpoint probe: every request resolves the
// instance's socket path again and connects through the checked connect.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/channel.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/reply_memo.hpp"
#include "core/control/status_tap.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::platform {

// A checked connection after `hello`, whose requests share the deadline
// fixed here; `tap` sees every byte read on it, `memo` keeps its lists.
Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> open_cycle_connection(
    const UserPaths& paths, std::string_view instance, Clock::Duration budget,
    std::shared_ptr<control::StatusTap> tap, const Clock& clock = SystemClock::instance(),
    std::shared_ptr<control::ReplyMemo> memo = nullptr);

class LinuxControlTransport final : public control::ControlTransport {
 public:
  explicit LinuxControlTransport(UserPaths paths, const Clock& clock = SystemClock::instance())
      : paths_(std::move(paths)), clock_(&clock) {}

  Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> shared_connection(
      std::string_view instance, Clock::Instant deadline) override;
  Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> open_cycle_connection(
      std::string_view instance, Clock::Duration budget) override;
  control::DaemonProbe query_daemon_identity(std::string_view instance, Clock::Duration budget) override;
  Expected<control::ControlReply, control::ControlError> control_request(
      std::string_view instance, const control::ControlRequest& request, Clock::Duration budget) override;
  const Clock& clock() const override { return *clock_; }

  // A cycle connection whose every byte read `tap` sees. The lists it reads
  // are kept for the instance's next cycle, which then decodes only the
  // lists that changed.
  Expected<std::unique_ptr<control::CycleConnection>, control::ControlError> open_tapped_connection(
      std::string_view instance, Clock::Duration budget, std::shared_ptr<control::StatusTap> tap) const;

 private:
  using Memos = std::map<std::string, std::shared_ptr<control::ReplyMemo>, std::less<>>;
  std::shared_ptr<control::ReplyMemo> memo_of(std::string_view instance) const;

  UserPaths paths_;
  const Clock* clock_;
  std::shared_ptr<Mutex<Memos>> memos_ = std::make_shared<Mutex<Memos>>();
};

class LinuxEndpointProbe final : public app::EndpointProbe {
 public:
  explicit LinuxEndpointProbe(UserPaths paths, const Clock& clock = SystemClock::instance())
      : paths_(std::move(paths)), clock_(&clock) {}

  Expected<app::ControlChannel, control::ControlError> probe_control_endpoint(std::string_view instance,
                                                                                    Clock::Duration budget) override;

 private:
  UserPaths paths_;
  const Clock* clock_;
};

}  // namespace corvanta::platform
