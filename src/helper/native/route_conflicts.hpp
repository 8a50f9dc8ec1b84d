#pragma once
// The checks a new lease must pass inside the requester's namespace, run on a
// namespace snapshot: the user's instance is free, the subnet holds no default
// gateway and overlaps no active interface subnet, no broader route covers it,
// and no other lease in the namespace overlaps it.

#include "src/helper/native/ipv4_net.hpp"
#include "src/helper/native/native_error.hpp"
#include "src/helper/native/route_netlink.hpp"

namespace corvanta::helper::native {

// `config` was validated by the protocol layer before the worker was started;
// the key test runs first so a taken instance wins over any other refusal.
NativeResult<void> check_new_lease(const LeaseKey& key, const TunConfig& config, const NamespaceSnapshot& snapshot);

NativeResult<void> check_namespace_overlap(const TunConfig& config, const NamespaceSnapshot& snapshot);

}  // namespace corvanta::helper::native
