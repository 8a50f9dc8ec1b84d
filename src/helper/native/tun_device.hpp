#pragma once
// A lease's TUN interface: its record, kept by the namespace worker for the
// life of the interface, and its creation inside the worker's namespace.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/helper/native/ipv4_net.hpp"
#include "src/helper/native/native_error.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "src/helper/native/scoped_fd.hpp"

namespace corvanta::helper::native {

using Random16 = std::array<uint8_t, 16>;

struct NamespaceId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const NamespaceId&, const NamespaceId&) = default;
};

// What the requester is told about the interface that was made for it.
struct TunReceipt {
  NamespaceId network_namespace;
  std::string name;
  uint32_t ifindex = 0;
  TunConfig config;
  friend bool operator==(const TunReceipt&, const TunReceipt&) = default;
};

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
  TunReceipt receipt;
  ScopedFd tun;
  ScopedFd netns;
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
  NamespaceId network_namespace;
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
  TunConfig config;
  LeaseKey key;
  Random16 instance_value{};
  Random16 nonce{};
  std::vector<LeaseKey> lease_keys;
  std::vector<Subnet> lease_subnets;
};

// "cvt" and ten lower-case hexadecimal digits of the first five bytes read as
// a little-endian number.
std::string tun_interface_name(const std::array<uint8_t, 8>& random);

// Whether a name is 1 to 15 letters, digits, "-" or "_".
bool valid_interface_name(std::string_view name);

// Creates and configures the interface in the calling thread's namespace,
// which is `network_namespace` (already entered). On error everything made so
// far goes away with the TUN descriptor.
NativeResult<DeviceRecord> create_tun_device(const CreationInputs& inputs, RtnetlinkSocket socket, ScopedFd netns,
                                             NamespaceId network_namespace);

WorkerFacts worker_facts(const DeviceRecord& record);

// The link message whose IFLA_IFNAME is `name`: its index, or InterfaceName.
NativeResult<uint32_t> find_link_index(RtnetlinkSocket& socket, std::string_view name);

}  // namespace corvanta::helper::native
