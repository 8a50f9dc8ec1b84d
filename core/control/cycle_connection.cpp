#include "core/control/cycle_connection.hpp"

namespace corvanta::control {

Expected<ControlReply, ControlError> ControlCycleConnection::request(const ControlRequest& request) {
  if (connection_.broken) return std::unexpected(ControlError::connection_closed());
  auto result = connection_request(connection_, request);
  // The daemon refusing one request leaves the conversation in step; any
  // other failure may leave half a line behind.
  if (!result && result.error().kind != ControlError::Kind::Daemon) connection_.broken = true;
  return result;
}

DaemonProbe probe_class(const ControlError& error) {
  switch (error.kind) {
    case ControlError::Kind::NotResponding:
      return {DaemonProbe::NotRunning{}};
    case ControlError::Kind::ProtocolMismatch:
      return {DaemonProbe::VersionMismatch{error.protocol_version}};
    default:
      return {DaemonProbe::Failed{error}};
  }
}

}  // namespace corvanta::control
