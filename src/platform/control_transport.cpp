/*
 * Connects to an instance's control socket and carries typed requests over it, either one per
 * connection or several on a cycle connection. The calls that exchange data fix a deadline first,
 * then resolve, connect and talk within it, so a slow step shortens the later ones. Cycle
 * connections pass `hello` before they are handed out, and the tapped ones also take the
 * instance's memo, which the transport keeps from one cycle to the next. The endpoint probe stops
 * after the connect and gives the bare channel to its caller.
 */
#include "src/platform/control_transport.hpp"

#include "core/control/cycle_connection.hpp"
#include "core/control/control_socket.hpp"
#include "src/platform/instance_endpoint.hpp"

namespace corvanta::platform {

using control::ControlError;
using control::ControlReply;
using control::DaemonProbe;

namespace {

// The caller passes the deadline as well as the budget because it goes on using the same deadline
// after the connect. Computing a new one here would let the two phases together run past the
// budget.
Expected<OwnedFd, ControlError> connect_instance(const UserPaths& paths, std::string_view instance,
                                                 Clock::Duration budget, Clock::Instant deadline,
                                                 const Clock& clock) {
  control::ControlEndpoint endpoint = TRY(resolve_control_endpoint(paths, instance, budget));
  auto socket = control::connect_with_deadline(endpoint, deadline, clock);
  if (!socket) return std::unexpected(control::connect_error_to_control_error(socket.error()));
  return std::move(*socket);
}

}  // namespace

Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
    const UserPaths& paths, std::string_view instance, Clock::Duration budget,
    std::shared_ptr<control::StatusTap> tap, const Clock& clock, std::shared_ptr<control::ReplyMemo> memo) {
  // With a budget of 2 s, of which connect and `hello` take 0.5 s, all later requests on the
  // connection share the remaining 1.5 s.
  Clock::Instant deadline = clock.now() + budget;
  OwnedFd socket = TRY(connect_instance(paths, instance, budget, deadline, clock));
  control::ControlConnection connection(std::move(socket), clock, deadline, std::move(tap), std::move(memo));
  TRY(control::control_hello(connection));
  return std::make_unique<control::ControlCycleConnection>(std::move(connection));
}

// The null pointer is a success value meaning that there is nothing to share, so a caller has to
// test the pointer as well as the result.
Expected<std::unique_ptr<control::CycleConnection>, ControlError> LinuxControlTransport::shared_connection(
    std::string_view, Clock::Instant) {
  // Polls share a connection only within a control cycle on Linux.
  return nullptr;
}

Expected<std::unique_ptr<control::CycleConnection>, ControlError> LinuxControlTransport::open_cycle_connection(
    std::string_view instance, Clock::Duration budget) {
  // The qualifier is needed because the member of the same name hides the free function. Neither
  // tap nor memo is passed, so lists read here are not kept for a later cycle.
  return platform::open_cycle_connection(paths_, instance, budget, nullptr, *clock_);
}

Expected<std::unique_ptr<control::CycleConnection>, ControlError> LinuxControlTransport::open_tapped_connection(
    std::string_view instance, Clock::Duration budget, std::shared_ptr<control::StatusTap> tap) const {
  return platform::open_cycle_connection(paths_, instance, budget, std::move(tap), *clock_, memo_of(instance));
}

// Finds or creates the instance's memo under the lock. The shared pointer lets the caller keep
// using it after the lock is released, and later calls for the same name get the same memo.
std::shared_ptr<control::ReplyMemo> LinuxControlTransport::memo_of(std::string_view instance) const {
  auto memos = memos_->lock("reply memos");
  auto held = memos->find(instance);
  if (held == memos->end()) held = memos->emplace(std::string(instance), std::make_shared<control::ReplyMemo>()).first;
  return held->second;
}

DaemonProbe LinuxControlTransport::query_daemon_identity(std::string_view instance, Clock::Duration budget) {
  auto endpoint = resolve_control_endpoint(paths_, instance, budget);
  // A name that can't be resolved is Failed. A failed connect goes through probe_class instead,
  // which can report that no daemon is running, so connect_instance, which merges both errors,
  // doesn't fit here.
  if (!endpoint) return {DaemonProbe::Failed{endpoint.error()}};
  Clock::Instant deadline = clock_->now() + budget;
  auto socket = control::connect_with_deadline(*endpoint, deadline, *clock_);
  if (!socket) return control::probe_class(control::connect_error_to_control_error(socket.error()));
  std::optional<int32_t> pid;
  // Must come before the exchange, which takes the socket over. If the identity can't be read, the
  // pid stays empty and the probe carries on.
  if (auto peer = control::read_peer_identity(socket->get())) pid = peer->pid;
  auto reply = control::exchange_once(std::move(*socket), *clock_, deadline, control::request::Status{});
  if (!reply) return control::probe_class(reply.error());
  auto* status = std::get_if<control::reply::Status>(&*reply);
  // Covers a reply of another type and a status reply without its content.
  if (!status || !status->status) return {DaemonProbe::Failed{ControlError::malformed_response()}};
  return {DaemonProbe::Running{pid, std::move(*status->status)}};
}

Expected<ControlReply, ControlError> LinuxControlTransport::control_request(
    std::string_view instance, const control::ControlRequest& request, Clock::Duration budget) {
  Clock::Instant deadline = clock_->now() + budget;
  OwnedFd socket = TRY(connect_instance(paths_, instance, budget, deadline, *clock_));
  return control::exchange_once(std::move(socket), *clock_, deadline, request);
}

Expected<app::ControlChannel, ControlError> LinuxEndpointProbe::probe_control_endpoint(std::string_view instance,
                                                                                             Clock::Duration budget) {
  control::ControlEndpoint endpoint = TRY(resolve_control_endpoint(paths_, instance, budget));
  // The budget reaches just the connect, through the endpoint. No `hello` is sent, so the caller
  // has to do that on the channel before its first request.
  auto socket = control::connect_control_socket(endpoint, *clock_);
  if (!socket) return std::unexpected(control::connect_error_to_control_error(socket.error()));
  return app::split_control_channel(std::move(*socket));
}

}  // namespace corvanta::platform
