#pragma once
// The control cycle of one refresh: while a thread refreshes a mesh, its
// polls `status`, `list_peers` and `members` share one connection (opened by
// the first of them), a status tap keeps the last `status` object read on it,
// and the cycle remembers what the polls showed of the daemon so that an
// identity probe in the same refresh needs no connection of its own.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/json.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/status_tap.hpp"

namespace corvanta::control_cycle {

using control::ControlError;
using control::ControlReply;
using control::CycleConnection;

using OpenResult = std::expected<std::unique_ptr<CycleConnection>, ControlError>;
// Opens the cycle's connection with the tap attached; called at most once per cycle.
using CycleOpener = std::function<OpenResult(std::shared_ptr<control::StatusTap>)>;

// The cycle of the thread's current refresh.
struct ControlCycle {
  struct NotOpened {};
  std::string instance;
  std::variant<NotOpened, std::unique_ptr<CycleConnection>, ControlError> connection;
  std::optional<control::DaemonProbe> entry;  // what the polls showed of the daemon
  std::shared_ptr<control::StatusTap> tap;
  bool in_use = false;
};

// Makes a fresh cycle for `instance` the thread's current one and returns the
// cycle it hides (or none).
std::unique_ptr<ControlCycle> enter_control_cycle(std::string_view instance, std::shared_ptr<control::StatusTap> tap);

// Makes `previous` current again and closes the cycle that was current.
void leave_control_cycle(std::unique_ptr<ControlCycle> previous);

// A poll through the thread's current cycle, or nothing when the request or
// the instance does not belong to it.
std::optional<std::expected<ControlReply, ControlError>> cycle_request(std::string_view instance,
                                                                       const control::ControlRequest& request,
                                                                       const CycleOpener& open);

// Ends the current cycle early and returns what its polls showed, when it is
// for `instance` and showed something.
std::optional<control::DaemonProbe> take_cycle_entry(std::string_view instance);

template <typename T>
struct CycleResult {
  T value;
  std::optional<json::Value> last_status;
};

// Runs `body` with a fresh cycle for `instance` and returns its result with
// the last status object read in the cycle.
template <typename Body>
auto run_control_cycle(std::string_view instance, Body&& body) {
  using Result = std::invoke_result_t<Body>;
  auto tap = std::make_shared<control::StatusTap>();
  struct Scope {
    std::unique_ptr<ControlCycle> previous;
    bool left = false;
    void leave() {
      if (!std::exchange(left, true)) leave_control_cycle(std::move(previous));
    }
    ~Scope() { leave(); }
  } scope{enter_control_cycle(instance, tap)};
  if constexpr (std::is_void_v<Result>) {
    std::forward<Body>(body)();
    auto status = tap->take_last_status();
    scope.leave();
    return status;
  } else {
    Result value = std::forward<Body>(body)();
    auto status = tap->take_last_status();
    scope.leave();
    return CycleResult<Result>{std::move(value), std::move(status)};
  }
}

}  // namespace corvanta::control_cycle
