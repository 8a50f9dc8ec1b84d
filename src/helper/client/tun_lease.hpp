#pragma once
// A TUN lease held by the desktop application: opened at the helper for the
// instance's parameters, then handed over to the daemon that was started with
// its descriptor. The lease lives as long as its connection.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "src/helper/client/pinned_daemon.hpp"
#include "src/helper/client/tun_client.hpp"
#include "src/helper/protocol/lease_token.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::client {

struct TunLease {
  protocol::DeviceReceipt device;
  TunClient client;
  uint64_t lease_id = 0;
  protocol::LeaseToken token;
  OwnedFd descriptor;  // close-on-exec; empty once taken

  TunLease(protocol::DeviceReceipt device, TunClient client, uint64_t lease_id, protocol::LeaseToken token,
           OwnedFd descriptor);
  TunLease(TunLease&&) = default;
  TunLease& operator=(TunLease&&) = default;
  ~TunLease();
};

// The helper's instance-name rule: 1 to 64 ASCII letters, digits, "-" or "_".
Expected<std::string, HelperError> helper_instance_name(std::string_view name);

// Opens a lease for `instance` with `params`, which are validated before
// anything is sent. On failure the client is shut down, so the helper ends
// whatever it opened for this connection.
Expected<TunLease, TunClientError> open_tun_lease(TunClient client, std::string_view instance,
                                                  const protocol::TunParams& params);

// Names the started daemon `child` to the helper as the holder of the lease,
// after checking that the pinned process is still that child, in the lease's
// network namespace. No request is sent for a daemon that has ended.
Expected<void, TunClientError> hand_off_tun_lease(TunLease& lease, pid_t child, const PinnedDaemon& pinned);

// "<lease id> <token as 64 lower-case hex digits>\n", the one line the daemon
// reads on its standard input. The caller wipes it after use.
std::string format_lease_line(uint64_t lease_id, const protocol::LeaseToken& token);

}  // namespace corvanta::helper::client
