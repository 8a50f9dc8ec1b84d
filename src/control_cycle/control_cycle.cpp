/*
 * Answers the polls of one instance over a single connection and passes the rest to the base
 * transport. The first poll opens the connection, and each outcome, reply or error, updates a
 * remembered probe of the daemon. An identity probe for the instance takes that entry if there is
 * one, which ends the cycle for good; from then on requests go to the base.
 */
#include "src/control_cycle/control_cycle.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanta::control_cycle {

using control::DaemonProbe;

ControlCycle::ControlCycle(control::ControlTransport& base, std::string instance, CycleOpener open,
                           std::shared_ptr<control::StatusTap> tap)
    : base_(base), instance_(std::move(instance)), open_(std::move(open)), tap_(std::move(tap)) {}

// A running entry is replaced only by a newer status, never by a failure. For example, a status
// followed by an error still leaves the daemon running with that status. Without a running entry
// the latest outcome counts, and a reply that carries no status object is recorded as malformed.
void ControlCycle::record_entry(const Expected<ControlReply, ControlError>& result) {
  bool running = entry_ && entry_->running();
  if (result) {
    if (const auto* status = std::get_if<control::reply::Status>(&*result); status && status->status) {
      entry_ = DaemonProbe{DaemonProbe::Running{std::nullopt, *status->status}};
    } else if (!running) {
      entry_ = DaemonProbe{DaemonProbe::Failed{ControlError::malformed_response()}};
    }
  } else if (!running) {
    entry_ = control::probe_class(result.error());
  }
}

std::optional<Expected<ControlReply, ControlError>> ControlCycle::cycle_request(
    std::string_view instance, const control::ControlRequest& request, Clock::Duration budget) {
  // Nothing means the request is not the cycle's and the caller may send it elsewhere; a failed
  // poll comes back as an error inside the optional instead.
  if (ended_ || !control::is_poll(request) || instance != instance_) return std::nullopt;
  if (in_use_) {
    std::fputs("corvanta: control cycle re-entered by a request made inside a request\n", stderr);
    std::abort();
  }
  // Stays set while the opener and the connection run, so a poll made from within either of them
  // hits the abort above.
  in_use_ = true;
  if (std::holds_alternative<NotOpened>(connection_)) {
    OpenResult opened = open_(budget, tap_);
    if (opened) {
      connection_ = std::move(*opened);
    } else {
      // Keeping the error makes later polls fail with it at once instead of opening again.
      connection_ = std::move(opened.error());
    }
  }
  Expected<ControlReply, ControlError> result = std::unexpected(ControlError::malformed_response());
  if (const auto* failed = std::get_if<ControlError>(&connection_)) {
    result = std::unexpected(*failed);
  } else {
    result = std::get<std::unique_ptr<CycleConnection>>(connection_)->request(request);
  }
  record_entry(result);
  in_use_ = false;
  return result;
}

std::optional<DaemonProbe> ControlCycle::take_entry(std::string_view instance) {
  if (ended_ || instance != instance_ || !entry_) return std::nullopt;
  // Without an entry the cycle goes on. Once one is taken, ended_ stays true, and resetting the
  // variant destroys the connection.
  ended_ = true;
  connection_ = NotOpened{};
  return std::exchange(entry_, std::nullopt);
}

// This and the next operation go to the base even for the cycle's own instance; the connection
// held here is not handed out.
Expected<std::unique_ptr<CycleConnection>, ControlError> ControlCycle::shared_connection(
    std::string_view instance, Clock::Instant deadline) {
  return base_.shared_connection(instance, deadline);
}

Expected<std::unique_ptr<CycleConnection>, ControlError> ControlCycle::open_cycle_connection(
    std::string_view instance, Clock::Duration budget) {
  return base_.open_cycle_connection(instance, budget);
}

DaemonProbe ControlCycle::query_daemon_identity(std::string_view instance, Clock::Duration budget) {
  if (auto entry = take_entry(instance)) return std::move(*entry);
  return base_.query_daemon_identity(instance, budget);
}

Expected<ControlReply, ControlError> ControlCycle::control_request(std::string_view instance,
                                                                   const control::ControlRequest& request,
                                                                   Clock::Duration budget) {
  if (auto in_cycle = cycle_request(instance, request, budget)) return std::move(*in_cycle);
  return base_.control_request(instance, request, budget);
}

CycleOpener linux_cycle_opener(const platform::LinuxControlTransport& transport, std::string instance) {
  // Only the instance name is copied: the transport is held by reference and must outlive the
  // opener.
  return [&transport, instance = std::move(instance)](Clock::Duration budget, std::shared_ptr<control::StatusTap> tap) {
    return transport.open_tapped_connection(instance, budget, std::move(tap));
  };
}

}  // namespace corvanta::control_cycle
