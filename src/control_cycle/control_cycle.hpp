#pragma once
// The control cycle of one refresh: while a mesh is refreshed, its polls
// `status`, `list_peers` and `members` share one connection (opened by the
// first of them), a status tap keeps the last `status` object read on it,
// and the cycle remembers what the polls showed of the daemon so that an
// identity probe in the same refresh needs no connection of its own.
//
// The cycle is handed to the refresh as the transport it talks through;
// whatever is not the cycle's goes to the transport underneath. Nothing
// outside the refresh sees it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/status_tap.hpp"
#include "src/platform/control_transport.hpp"

namespace corvanta::control_cycle {

using control::ControlError;
using control::ControlReply;
using control::CycleConnection;

using OpenResult = Expected<std::unique_ptr<CycleConnection>, ControlError>;
// Opens the cycle's connection with the budget of its first poll and the tap
// attached; called at most once per cycle.
using CycleOpener = std::function<OpenResult(Clock::Duration budget, std::shared_ptr<control::StatusTap>)>;

class ControlCycle final : public control::ControlTransport {
 public:
  ControlCycle(control::ControlTransport& base, std::string instance, CycleOpener open,
               std::shared_ptr<control::StatusTap> tap = std::make_shared<control::StatusTap>());
  ControlCycle(const ControlCycle&) = delete;
  ControlCycle& operator=(const ControlCycle&) = delete;

  const std::string& instance() const { return instance_; }
  control::StatusTap& tap() const { return *tap_; }

  // A poll through the cycle's connection, or nothing when the request or the
  // instance is not the cycle's, or the cycle has ended.
  std::optional<Expected<ControlReply, ControlError>> cycle_request(std::string_view instance,
                                                                    const control::ControlRequest& request,
                                                                    Clock::Duration budget);

  // Ends the cycle early (closing its connection) and returns what its polls
  // showed, when it is for `instance` and showed something. Later polls go
  // to the transport underneath.
  std::optional<control::DaemonProbe> take_entry(std::string_view instance);

  // The transport's operations: polls of the cycle's instance share the
  // cycle's connection, an identity probe takes its entry first.
  Expected<std::unique_ptr<CycleConnection>, ControlError> shared_connection(std::string_view instance,
                                                                             Clock::Instant deadline) override;
  Expected<std::unique_ptr<CycleConnection>, ControlError> open_cycle_connection(std::string_view instance,
                                                                                 Clock::Duration budget) override;
  control::DaemonProbe query_daemon_identity(std::string_view instance, Clock::Duration budget) override;
  Expected<ControlReply, ControlError> control_request(std::string_view instance,
                                                       const control::ControlRequest& request,
                                                       Clock::Duration budget) override;
  const Clock& clock() const override { return base_.clock(); }

 private:
  struct NotOpened {};
  void record_entry(const Expected<ControlReply, ControlError>& result);

  control::ControlTransport& base_;
  std::string instance_;
  CycleOpener open_;
  std::shared_ptr<control::StatusTap> tap_;
  std::variant<NotOpened, std::unique_ptr<CycleConnection>, ControlError> connection_;
  std::optional<control::DaemonProbe> entry_;
  bool ended_ = false;
  bool in_use_ = false;
};

template <typename T>
struct CycleResult {
  T value;
  std::optional<json::Value> last_status;
};

// Runs `body(cycle)` with a fresh cycle for `instance` over `base` and returns
// its result with the last status object read in the cycle. The cycle and its
// connection end with the call, also when the body throws. A cycle may be the
// base of another: the inner one takes the polls of its own instance.
template <typename Body>
auto run_control_cycle(control::ControlTransport& base, CycleOpener open, std::string_view instance, Body&& body) {
  using Result = std::invoke_result_t<Body, ControlCycle&>;
  ControlCycle cycle(base, std::string(instance), std::move(open));
  if constexpr (std::is_void_v<Result>) {
    std::forward<Body>(body)(cycle);
    return cycle.tap().take_last_status();
  } else {
    Result value = std::forward<Body>(body)(cycle);
    return CycleResult<Result>{std::move(value), cycle.tap().take_last_status()};
  }
}

// The same over the Linux transport, whose checked connection the cycle opens.
CycleOpener linux_cycle_opener(const platform::LinuxControlTransport& transport, std::string instance);

template <typename Body>
auto run_control_cycle(platform::LinuxControlTransport& transport, std::string_view instance, Body&& body) {
  return run_control_cycle(static_cast<control::ControlTransport&>(transport),
                           linux_cycle_opener(transport, std::string(instance)), instance, std::forward<Body>(body));
}

}  // namespace corvanta::control_cycle
