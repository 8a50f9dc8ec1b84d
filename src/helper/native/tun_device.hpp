#pragma once
// A lease's TUN interface: its record, kept by the namespace worker for the
// life of the interface, and its creation inside the worker's namespace.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/helper/native/native_result.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/messages.hpp"
#include "src/helper/protocol/tun_params.hpp"

namespace corvanta::helper::native {

using Random16 = std::array<uint8_t, 16>;

using protocol::DeviceReceipt;
using protocol::NetworkNamespace;
using protocol::TunParams;
using protocol::ValidatedTunParams;

struct InstalledRoute {
  Bytes payload;  // the add request's rtmsg and attributes, reused to delete it
  RouteInfo route;
};

// Points where tests act at an exact moment of a removal.
struct RemovalTestHooks {
  std::function<void()> before_link_delete;  // after the last route check
  bool monitor_unavailable = false;          // as when no descriptor is left
};

struct DeviceRecord {
  DeviceReceipt receipt;
  OwnedFd tun;
  OwnedFd netns;
  RtnetlinkSocket socket;
  InstalledRoute installed;
  std::vector<RouteInfo> kernel_routes;  // local-table routes the kernel made for the interface
  Random16 instance_value{};
  Random16 nonce{};
  RemovalTestHooks removal_hooks_for_testing;
};

// What the worker reports about a new device, for the lease record's checks.
struct WorkerFacts {
  Random16 instance_value{};
  NetworkNamespace network_namespace;
  Random16 nonce{};
  uint32_t ifindex = 0;
  uint32_t route_output_interface = 0;
  uint32_t route_table = 0;
  uint32_t route_priority = 0;
  Ipv4 route_network{};
  uint8_t route_prefix = 0;
  uint8_t route_protocol = 0;
  friend bool operator==(const WorkerFacts&, const WorkerFacts&) = default;
};

struct CreationInputs {
  TunParams params;
  LeaseKey key;
  Random16 instance_value{};
  Random16 nonce{};
  std::vector<LeaseKey> lease_keys;     // of every lease and pending cleanup
  std::vector<Ipv4Subnet> lease_subnets;  // of those whose worker runs in the requester's namespace
};

// "cvt" and ten lower-case hexadecimal digits of the first five bytes read as
// a little-endian number.
std::string tun_interface_name(const std::array<uint8_t, 8>& random);

// Creates and configures the interface in the calling thread's namespace,
// which is `network_namespace` (already entered). On error everything made so
// far goes away with the TUN descriptor.
NativeResult<DeviceRecord> create_tun_device(const CreationInputs& inputs, RtnetlinkSocket socket, OwnedFd netns,
                                             NetworkNamespace network_namespace);

// The record's parameters validated again, as every check of the device does.
NativeResult<ValidatedTunParams> validated_params(const DeviceReceipt& receipt);

WorkerFacts worker_facts(const DeviceRecord& record);

// The link message whose IFLA_IFNAME is `name`: its index, or InterfaceName.
NativeResult<uint32_t> find_link_index(RtnetlinkSocket& socket, std::string_view name);

}  // namespace corvanta::helper::native
