#pragma once
// The checks a new lease must pass inside the requester's namespace, run on a
// namespace snapshot: the user's instance is free, the parameters are valid,
// the subnet holds no default gateway and overlaps no active interface
// subnet, no broader route covers it, and no other lease in the namespace
// overlaps it. Subnets are compared with their host bits cleared.

#include "src/helper/native/native_result.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "src/helper/protocol/tun_params.hpp"

namespace corvanta::helper::native {

using protocol::TunParams;
using protocol::ValidatedTunParams;

NativeResult<ValidatedTunParams> check_new_lease(const LeaseKey& key, const TunParams& params,
                                                 const NamespaceSnapshot& snapshot);

Expected<void, protocol::TunParamsError> check_namespace_overlap(const ValidatedTunParams& params,
                                                                 const NamespaceSnapshot& snapshot);

// A TunParams validation failure as the helper error that carries it.
HelperError parameters_error(protocol::TunParamsError error);

}  // namespace corvanta::helper::native
