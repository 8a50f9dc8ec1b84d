/*
 * Decides whether a new lease may be created, from its key, its parameters and a snapshot of the
 * namespace. The order of the checks is part of the result, since the first failure is the one
 * reported: a taken key comes before bad parameters, then interface overlap, routes and other
 * leases.
 */
#include "src/helper/native/route_conflicts.hpp"

namespace corvanta::helper::native {

using protocol::TunParamsError;

HelperError parameters_error(TunParamsError error) { return HelperError::from(error); }

Expected<void, TunParamsError> check_namespace_overlap(const ValidatedTunParams& params,
                                                       const NamespaceSnapshot& snapshot) {
  const Ipv4Subnet subnet = params.subnet();
  for (const Ipv4& gateway : snapshot.default_gateways)
    if (subnet.contains(gateway)) return std::unexpected(TunParamsError::ContainsDefaultGateway);
  for (const Ipv4Subnet& address : snapshot.interface_addresses) {
    if (address.prefix > subnet.prefix) continue;
    // A prefix of 0 counts as an overlap whatever the address is.
    if (address.prefix == 0 || address.contains(subnet.network))
      return std::unexpected(TunParamsError::OverlapsActiveInterfaceSubnet);
  }
  return {};
}

NativeResult<ValidatedTunParams> check_new_lease(const LeaseKey& key, const TunParams& params,
                                                 const NamespaceSnapshot& snapshot) {
  if (protocol::lease_conflict(key, snapshot.lease_keys)) return native_fail(HelperErrorKind::LeaseConflict);
  auto validated = protocol::validate_tun_request(params);
  if (!validated) return native_fail(parameters_error(validated.error()));
  if (auto overlap = check_namespace_overlap(*validated, snapshot); !overlap)
    return native_fail(parameters_error(overlap.error()));
  const Ipv4Subnet subnet = validated->subnet();
  for (const Ipv4Subnet& route : snapshot.routes) {
    // Default routes cover everything and are ignored. The remaining routes are at least as broad
    // as the subnet, so one that contains its network address contains all of it.
    if (route.prefix == 0 || route.prefix > subnet.prefix) continue;
    if (route.contains(subnet.network)) return native_fail(HelperErrorKind::RouteConflict);
  }
  for (const Ipv4Subnet& lease : snapshot.lease_subnets)
    if (subnet.overlaps(lease)) return native_fail(HelperErrorKind::LeaseConflict);
  return *validated;
}

}  // namespace corvanta::helper::native
