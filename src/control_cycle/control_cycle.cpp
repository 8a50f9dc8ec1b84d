#include "src/control_cycle/control_cycle.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanta::control_cycle {

using control::DaemonProbe;

namespace {

thread_local std::unique_ptr<ControlCycle> t_current;

bool is_poll(const control::ControlRequest& request) {
  return std::holds_alternative<control::request::Status>(request) ||
         std::holds_alternative<control::request::ListPeers>(request) ||
         std::holds_alternative<control::request::Members>(request);
}

void record_entry(ControlCycle& cycle, const std::expected<ControlReply, ControlError>& result) {
  bool running = cycle.entry && cycle.entry->running();
  if (result) {
    if (const auto* status = std::get_if<control::reply::Status>(&*result); status && status->status) {
      cycle.entry = DaemonProbe{DaemonProbe::Running{std::nullopt, *status->status}};
    } else if (!running) {
      cycle.entry = DaemonProbe{DaemonProbe::Failed{ControlError::malformed_response()}};
    }
  } else if (!running) {
    cycle.entry = control::probe_class(result.error());
  }
}

}  // namespace

std::unique_ptr<ControlCycle> enter_control_cycle(std::string_view instance, std::shared_ptr<control::StatusTap> tap) {
  auto cycle = std::make_unique<ControlCycle>();
  cycle->instance = std::string(instance);
  cycle->tap = std::move(tap);
  return std::exchange(t_current, std::move(cycle));
}

void leave_control_cycle(std::unique_ptr<ControlCycle> previous) {
  std::unique_ptr<ControlCycle> ending = std::exchange(t_current, std::move(previous));
  if (ending && ending->in_use) {
    std::fputs("corvanta: control cycle left while a request was using it\n", stderr);
    std::abort();
  }
}

std::optional<std::expected<ControlReply, ControlError>> cycle_request(std::string_view instance,
                                                                       const control::ControlRequest& request,
                                                                       const CycleOpener& open) {
  if (!is_poll(request)) return std::nullopt;
  ControlCycle* cycle = t_current.get();
  if (!cycle || cycle->instance != instance) return std::nullopt;
  if (cycle->in_use) {
    std::fputs("corvanta: control cycle re-entered by a request made inside a request\n", stderr);
    std::abort();
  }
  cycle->in_use = true;
  if (std::holds_alternative<ControlCycle::NotOpened>(cycle->connection)) {
    OpenResult opened = open(cycle->tap);
    if (opened) {
      cycle->connection = std::move(*opened);
    } else {
      cycle->connection = std::move(opened.error());
    }
  }
  std::expected<ControlReply, ControlError> result = std::unexpected(ControlError::malformed_response());
  if (const auto* failed = std::get_if<ControlError>(&cycle->connection)) {
    result = std::unexpected(*failed);
  } else {
    result = std::get<std::unique_ptr<CycleConnection>>(cycle->connection)->request(request);
  }
  record_entry(*cycle, result);
  cycle->in_use = false;
  return result;
}

std::optional<DaemonProbe> take_cycle_entry(std::string_view instance) {
  ControlCycle* cycle = t_current.get();
  if (!cycle || cycle->instance != instance || !cycle->entry) return std::nullopt;
  DaemonProbe entry = std::move(*cycle->entry);
  t_current.reset();
  return entry;
}

}  // namespace corvanta::control_cycle
