#pragma once
// The peer of an accepted connection as the kernel reports it (SO_PEERCRED).

#include <cstdint>

#include "src/helper/broker/helper_platform.hpp"

namespace corvanta::helper::broker {

struct PeerCredentials {
  uint32_t pid = 0;
  uint32_t uid = 0;
};

// InvalidSubject when the call fails, the length is not 12 or the pid is not
// greater than 0.
Result<PeerCredentials> read_peer_credentials(int connection);

}  // namespace corvanta::helper::broker
