/*
 * Creates a lease's TUN interface and confirms from a route dump that the kernel holds what was
 * asked for. create_tun_device checks the lease against the namespace, opens the device under a
 * random name, then sets link, address and route through one request socket, each step
 * acknowledged before the next. The order matters: the route needs the link up, and the second
 * check belongs after the address and before the route. The interface lives only as long as its
 * descriptor, so an early return undoes the work.
 */
#include "src/helper/native/tun_device.hpp"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "src/helper/native/random_source.hpp"
#include "src/helper/native/route_conflicts.hpp"
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::native {
namespace {

constexpr unsigned long kTunSetIff = 0x400454ca;
// IFF_TUN_EXCL makes the ioctl fail when the name is taken, instead of attaching to the device
// that has it.
constexpr short kCreateFlags = 0x9001;  // IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL
// Keeps the kernel from adding its own subnet route along with the address. Such a route would be
// in the main table with the kernel's protocol, and the scan in create_tun_device would refuse it.
constexpr uint32_t kNoPrefixRoute = 0x200;  // IFA_F_NOPREFIXROUTE

// These requests return no data, so NLM_F_ACK is what makes the kernel answer on success too; a
// refusal comes back as the error.
NativeResult<void> ack_request(RtnetlinkSocket& socket, uint16_t type, uint16_t flags, const Bytes& payload) {
  TRY(rtnetlink_request(socket, type, static_cast<uint16_t>(NLM_F_ACK | flags), payload));
  return {};
}

template <typename Header>
Bytes header_bytes(const Header& header) {
  Bytes bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

NativeResult<ValidatedTunParams> check_snapshot(RtnetlinkSocket& socket, uint32_t excluded,
                                                const CreationInputs& inputs) {
  NamespaceSnapshot snapshot = TRY(namespace_snapshot(socket, excluded));
  // The dumps supply gateways, addresses and routes; the lists of other leases come from the
  // caller and must be in place before the check.
  snapshot.lease_subnets = inputs.lease_subnets;
  snapshot.lease_keys = inputs.lease_keys;
  return check_new_lease(inputs.key, inputs.params, snapshot);
}

Bytes link_up_request(uint32_t index, uint16_t mtu) {
  ifinfomsg header{};
  header.ifi_index = static_cast<int>(index);
  header.ifi_flags = IFF_UP;
  // The change mask limits the request to IFF_UP, leaving the other link flags as they are.
  header.ifi_change = IFF_UP;
  Bytes payload = header_bytes(header);
  put_u32_attribute(payload, IFLA_MTU, mtu);
  return payload;
}

Bytes add_address_request(uint32_t index, const ValidatedTunParams& validated) {
  ifaddrmsg header{};
  header.ifa_family = AF_INET;
  header.ifa_prefixlen = validated.prefix;
  header.ifa_index = index;
  Bytes payload = header_bytes(header);
  // Giving the same address as IFA_ADDRESS and IFA_LOCAL means that no separate peer address is
  // set.
  put_attribute(payload, IFA_ADDRESS, validated.ip);
  put_attribute(payload, IFA_LOCAL, validated.ip);
  put_u32_attribute(payload, IFA_FLAGS, kNoPrefixRoute);
  return payload;
}

Bytes add_route_request(uint32_t index, const ValidatedTunParams& validated) {
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_dst_len = validated.prefix;
  header.rtm_table = kMainTable;
  header.rtm_protocol = kLeaseRouteProtocol;
  header.rtm_scope = RT_SCOPE_LINK;
  header.rtm_type = RTN_UNICAST;
  Bytes payload = header_bytes(header);
  put_attribute(payload, RTA_DST, validated.subnet().network);
  put_u32_attribute(payload, RTA_OIF, index);
  put_u32_attribute(payload, RTA_PRIORITY, kLeaseRoutePriority);
  return payload;
}

// Does not look at the output interface; the caller has to filter on it first.
bool is_installed_route(const RouteInfo& route, const ValidatedTunParams& validated) {
  return route.table == kMainTable && route.protocol == kLeaseRouteProtocol && route.priority == kLeaseRoutePriority &&
         route.destination == validated.subnet().network && route.destination_length == validated.prefix;
}

}  // namespace

std::string tun_interface_name(const std::array<uint8_t, 8>& random) {
  uint64_t number = 0;
  // Goes from byte 4 down to byte 0, so byte 0 ends up lowest: 01 02 03 04 05 gives cvt0504030201.
  // That is 13 characters, which with the terminator fits the 16 bytes of an interface name.
  for (int i = 4; i >= 0; --i) number = (number << 8) | random[static_cast<size_t>(i)];
  char name[16];
  std::snprintf(name, sizeof name, "cvt%010llx", static_cast<unsigned long long>(number));
  return name;
}

NativeResult<uint32_t> find_link_index(RtnetlinkSocket& socket, std::string_view name) {
  std::vector<Bytes> links = TRY(dump_links(socket));
  Bytes wanted(name.begin(), name.end());
  // The kernel sends IFLA_IFNAME with its terminating zero, so the wanted bytes need one to
  // compare equal.
  wanted.push_back(0);
  std::optional<uint32_t> found;
  // The first match is kept, but the loop goes on, so one malformed link message anywhere in the
  // dump fails the whole lookup.
  for (const Bytes& link : links) {
    if (link.size() <= sizeof(ifinfomsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    auto attributes = TRY(parse_attributes(std::span(link).subspan(sizeof(ifinfomsg))));
    const Attribute* link_name = find_attribute(attributes, IFLA_IFNAME);
    if (!link_name) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    if (link_name->value == wanted && !found) {
      ifinfomsg header;
      std::memcpy(&header, link.data(), sizeof header);
      found = static_cast<uint32_t>(header.ifi_index);
    }
  }
  if (!found) return native_fail(HelperErrorKind::InterfaceName);
  return *found;
}

NativeResult<DeviceRecord> create_tun_device(const CreationInputs& inputs, RtnetlinkSocket socket, OwnedFd netns,
                                             NetworkNamespace network_namespace) {
  const ValidatedTunParams validated = TRY(check_snapshot(socket, 0, inputs));

  OwnedFd tun(open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!tun.valid()) return native_fail(HelperErrorKind::DeviceKind);
  auto random = random_bytes(8);
  if (!random) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  std::array<uint8_t, 8> name_bytes{};
  std::copy(random->begin(), random->end(), name_bytes.begin());
  std::string name = tun_interface_name(name_bytes);

  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.ifr_flags = kCreateFlags;
  if (ioctl(tun.get(), kTunSetIff, &request) != 0) return native_fail(HelperErrorKind::DeviceKind);
  name = TRY(protocol::interface_name(name));

  // The ioctl does not report the interface index, so it is looked up by name.
  uint32_t index = TRY(find_link_index(socket, name));
  TRY(ack_request(socket, RTM_NEWLINK, 0, link_up_request(index, validated.mtu)));
  TRY(ack_request(socket, RTM_NEWADDR, NLM_F_EXCL | NLM_F_CREATE, add_address_request(index, validated)));
  // The namespace may have changed since the first check, so it is repeated just before the route
  // is added. The new interface is excluded, or its own address would be among those the lease is
  // checked against.
  TRY(check_snapshot(socket, index, inputs));
  Bytes route_payload = add_route_request(index, validated);
  TRY(ack_request(socket, RTM_NEWROUTE, NLM_F_EXCL | NLM_F_CREATE, route_payload));

  std::vector<RouteInfo> installed;
  std::vector<RouteInfo> kernel_routes;
  // Each route on the new interface must be either the one just added or a plain local-table route
  // made by the kernel for the address. Anything else fails the creation, so the record accounts
  // for every route the dump showed there.
  for (const Bytes& payload : TRY(dump_routes(socket))) {
    RouteInfo route = TRY(parse_route(payload));
    if (route.output_interface != index) continue;
    if (is_installed_route(route, validated)) {
      installed.push_back(std::move(route));
    } else if (route.table == kLocalTable && route.protocol == kKernelRouteProtocol && route.plain) {
      kernel_routes.push_back(std::move(route));
    } else {
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    }
  }
  if (installed.size() != 1 || !installed.front().plain) return native_fail(HelperErrorKind::CleanupUnconfirmed);

  // The record takes over the TUN descriptor here, and dropping the record removes the interface.
  DeviceRecord record{
      .receipt = DeviceReceipt{network_namespace, name, index, inputs.params},
      .tun = std::move(tun),
      .netns = std::move(netns),
      .socket = std::move(socket),
      .installed = InstalledRoute{std::move(route_payload), std::move(installed.front())},
      .kernel_routes = std::move(kernel_routes),
      .instance_value = inputs.instance_value,
      .nonce = inputs.nonce,
      .removal_hooks_for_testing = {},
  };
  const Random16 zero{};
  if (record.instance_value == zero || record.nonce == zero || index == 0)
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return record;
}

NativeResult<ValidatedTunParams> validated_params(const DeviceReceipt& receipt) {
  auto validated = protocol::validate_tun_request(receipt.params);
  if (!validated) return native_fail(parameters_error(validated.error()));
  return *validated;
}

WorkerFacts worker_facts(const DeviceRecord& record) {
  // The route facts come from the dumped route, not from the request, so they report what the
  // kernel installed.
  const RouteInfo& route = record.installed.route;
  return WorkerFacts{
      .instance_value = record.instance_value,
      .network_namespace = record.receipt.network_namespace,
      .nonce = record.nonce,
      .ifindex = record.receipt.ifindex,
      .route_output_interface = route.output_interface,
      .route_table = route.table,
      .route_priority = route.priority,
      .route_network = route.destination,
      .route_prefix = route.destination_length,
      .route_protocol = route.protocol,
  };
}

}  // namespace corvanta::helper::native
