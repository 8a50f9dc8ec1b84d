#pragma once
// Checked connections to a local control socket: the socket's directory, the
// socket file and the process at the other end must all belong to the user
// before anything is said on it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/control/control_error.hpp"

namespace corvanta::control {

struct ControlEndpoint {
  std::string socket_path;
  Clock::Duration budget{};  // bounds the whole connect; also the socket's read and write time-out
  uid_t owner_uid = 0;       // must own the directory, the socket file and the peer process
  // A full listen backlog: wait within the budget for the daemon to take
  // connections, rather than failing with "control backlog full" at once.
  bool wait_for_backlog = false;
};

struct PeerIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;
  friend bool operator==(const PeerIdentity&, const PeerIdentity&) = default;
};

struct ConnectError {
  enum class Kind { NotRunning, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed: "connect control socket: <cause>"

  static ConnectError classify(const IoError& error);
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};

// The checked connect with its failure unclassified, for callers that show the
// cause itself; a time-out or a full backlog keeps its EAGAIN or ETIMEDOUT code.
IoResult<OwnedFd> checked_connect(const ControlEndpoint& endpoint, const Clock& clock = SystemClock::instance());

// A connected blocking socket with read and write time-outs equal to the budget.
Expected<OwnedFd, ConnectError> connect_control_socket(const ControlEndpoint& endpoint,
                                                       const Clock& clock = SystemClock::instance());

// Spends what is left until `deadline` on the connect.
Expected<OwnedFd, ConnectError> connect_with_deadline(const ControlEndpoint& endpoint, Clock::Instant deadline,
                                                      const Clock& clock = SystemClock::instance());

IoResult<PeerIdentity> read_peer_identity(int socket);

ControlError connect_error_to_control_error(const ConnectError& error);

}  // namespace corvanta::control
