/*
 * Turns the kernel's SO_PEERCRED record into unsigned fields; the pid is tested while still
 * signed, because a negative one would cast to a large number that looks valid.
 */
#include "src/helper/broker/peer_credentials.hpp"

#include <sys/socket.h>

namespace corvanta::helper::broker {

Result<PeerCredentials> read_peer_credentials(int connection) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != 12 ||
      credentials.pid <= 0)
    return protocol::refuse(HelperErrorKind::InvalidSubject);
  return PeerCredentials{static_cast<uint32_t>(credentials.pid), static_cast<uint32_t>(credentials.uid)};
}

}  // namespace corvanta::helper::broker
