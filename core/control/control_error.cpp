/*
 * Words an error from its kind, adding the version for a mismatch and passing the stored message
 * through unchanged for Io and Daemon; the daemon's code is left out.
 */
#include "core/control/control_error.hpp"

namespace corvanta::control {

std::string ControlError::text() const {
  switch (kind) {
    case Kind::NotResponding:
      return "daemon not responding";
    case Kind::ProtocolMismatch:
      return "protocol mismatch (daemon v" + std::to_string(protocol_version) + ")";
    case Kind::ConnectionClosed:
      return "connection closed";
    case Kind::MalformedResponse:
      return "malformed response";
    case Kind::Io:
    case Kind::Daemon:
      return message;
    case Kind::TimedOut:
      return "timed out";
  }
  // Reached only when kind holds a value outside the enumeration, since the cases above all
  // return.
  return "malformed response";
}

}  // namespace corvanta::control
