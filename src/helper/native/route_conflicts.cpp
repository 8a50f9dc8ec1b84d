#include "src/helper/native/route_conflicts.hpp"

namespace corvanta::helper::native {

NativeResult<void> check_namespace_overlap(const TunConfig& config, const NamespaceSnapshot& snapshot) {
  const Ipv4 network = config.network_address();
  for (const Ipv4& gateway : snapshot.default_gateways)
    if (subnet_contains(network, config.prefix, gateway)) return native_fail(NativeError::ContainsDefaultGateway);
  for (const Subnet& address : snapshot.interface_addresses) {
    if (address.length > config.prefix) continue;
    if (address.length == 0 || subnet_contains(address.network, address.length, network))
      return native_fail(NativeError::OverlapsActiveInterfaceSubnet);
  }
  return {};
}

NativeResult<void> check_new_lease(const LeaseKey& key, const TunConfig& config, const NamespaceSnapshot& snapshot) {
  for (const LeaseKey& held : snapshot.lease_keys)
    if (held.uid == key.uid && held.instance == key.instance) return native_fail(NativeError::LeaseConflict);
  TRY(check_namespace_overlap(config, snapshot));
  const Ipv4 network = config.network_address();
  for (const Subnet& route : snapshot.routes) {
    if (route.length == 0 || route.length > config.prefix) continue;
    if (subnet_contains(route.network, route.length, network)) return native_fail(NativeError::RouteConflict);
  }
  for (const Subnet& lease : snapshot.lease_subnets)
    if (subnets_overlap(network, config.prefix, lease.network, lease.length)) return native_fail(NativeError::LeaseConflict);
  return {};
}

}  // namespace corvanta::helper::native
