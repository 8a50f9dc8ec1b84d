#pragma once
// A small route-netlink client: one request socket per namespace worker,
// strict request/answer exchanges, the three IPv4 dumps, attribute coding,
// parsed routes, the namespace snapshot the lease checks run on, and the route
// monitor used while an interface is removed.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/helper/protocol/tun_params.hpp"
#include "src/helper/native/native_result.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/lease_token.hpp"

namespace corvanta::helper::native {

using Bytes = std::vector<uint8_t>;
using protocol::Ipv4;
using protocol::Ipv4Subnet;
using protocol::LeaseKey;

inline constexpr uint32_t kMainTable = 254;
inline constexpr uint32_t kLocalTable = 255;
inline constexpr uint8_t kLeaseRouteProtocol = 99;
inline constexpr uint8_t kKernelRouteProtocol = 2;
inline constexpr uint32_t kLeaseRoutePriority = 42760;

// The request socket; its sequence numbers only grow.
class RtnetlinkSocket {
 public:
  explicit RtnetlinkSocket(OwnedFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  uint32_t last_sequence() const { return sequence_; }
  void set_last_sequence_for_testing(uint32_t sequence) { sequence_ = sequence; }

 private:
  friend NativeResult<std::vector<Bytes>> rtnetlink_request(RtnetlinkSocket&, uint16_t, uint16_t,
                                                            std::span<const uint8_t>);
  OwnedFd fd_;
  uint32_t sequence_ = 0;
};

struct Attribute {
  uint16_t type = 0;  // as sent, flag bits included
  Bytes value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

inline constexpr uint16_t kAttributeTypeMask = 0x3fff;

NativeResult<RtnetlinkSocket> rtnetlink_socket();
NativeResult<OwnedFd> monitor_socket();

NativeResult<std::vector<Bytes>> rtnetlink_request(RtnetlinkSocket& socket, uint16_t type,
                                                   uint16_t flags, std::span<const uint8_t> payload);

// Walks one received datagram of an exchange. Answer payloads are appended to
// `collected`; the result says whether the exchange has ended.
NativeResult<bool> take_reply_datagram(std::span<const uint8_t> datagram, uint32_t sequence,
                                       uint16_t request_type, std::vector<Bytes>& collected);

NativeResult<std::vector<Bytes>> dump_links(RtnetlinkSocket& socket);
NativeResult<std::vector<Bytes>> dump_addresses(RtnetlinkSocket& socket);
NativeResult<std::vector<Bytes>> dump_routes(RtnetlinkSocket& socket);

NativeResult<std::vector<Attribute>> parse_attributes(std::span<const uint8_t> bytes);
void put_attribute(Bytes& buffer, uint16_t type, std::span<const uint8_t> value);
void put_u32_attribute(Bytes& buffer, uint16_t type, uint32_t value);
// The attribute of that type (flag bits ignored), or null.
const Attribute* find_attribute(const std::vector<Attribute>& attributes, uint16_t type);

struct RouteInfo {
  Bytes payload;  // rtmsg and attributes, whole
  std::vector<Attribute> attributes;  // sorted by type, then value
  Ipv4 destination{};
  uint32_t output_interface = 0;
  uint32_t table = 0;
  uint32_t priority = 0;
  bool has_gateway = false;
  Ipv4 gateway{};
  bool plain = false;
  uint8_t destination_length = 0;
  uint8_t protocol = 0;
};

NativeResult<RouteInfo> parse_route(std::span<const uint8_t> payload);
bool same_route(const RouteInfo& a, const RouteInfo& b);

// Subnets are kept with their host bits cleared, so an address and its
// prefix length compare as the subnet they lie in.
struct NamespaceSnapshot {
  std::vector<Ipv4> default_gateways;
  std::vector<Ipv4Subnet> interface_addresses;  // the subnets of addresses on up interfaces
  std::vector<Ipv4Subnet> routes;               // destination and its length
  std::vector<Ipv4Subnet> lease_subnets;
  std::vector<LeaseKey> lease_keys;
};

// `excluded` 0 excludes nothing.
NativeResult<NamespaceSnapshot> namespace_snapshot(RtnetlinkSocket& socket, uint32_t excluded);

struct RouteEvents {
  std::vector<RouteInfo> routes;
  bool incomplete = false;
};

// Drains what the monitor has queued: routes added on `index` and not deleted
// again. Closes the monitor.
RouteEvents read_route_events(OwnedFd monitor, uint32_t index);
// The walk of one monitor datagram, for the reader above.
void take_route_event_datagram(std::span<const uint8_t> datagram, uint32_t index, RouteEvents& events);

// Small readers of kernel structures that may sit at any alignment.
uint16_t read_u16(std::span<const uint8_t> bytes, size_t offset);
uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset);
int32_t read_i32(std::span<const uint8_t> bytes, size_t offset);

}  // namespace corvanta::helper::native
