/*
 * Speaks rtnetlink over raw sockets: it builds requests, collects the replies, and decodes links,
 * addresses and routes into a namespace snapshot. A request numbers its message, sends it and
 * feeds datagrams to the reply parser until that reports the end; the payloads then go through the
 * attribute and route parsers. A second path drains a non-blocking monitor socket and keeps the
 * routes added on one interface. Replies that are malformed, truncated or inconsistent fail the
 * whole request, while the monitor path records such trouble in a flag, so a caller must look at
 * that flag before relying on the list.
 */
#include "src/helper/native/route_netlink.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace corvanta::helper::native {
namespace {

constexpr size_t kHeaderSize = 16;  // nlmsghdr
constexpr size_t kDatagramBuffer = 65536;
// Bounds the bytes received in one request or one drain of the monitor, so a flood of messages
// cannot keep the loop going forever.
constexpr size_t kExchangeLimit = 8 * 1024 * 1024;
// Netlink reports errors as negative errno values; this one is EEXIST.
constexpr int32_t kAlreadyExists = -17;

// Rounds up to the 4-byte boundary on which netlink places messages and attributes: 16 stays 16
// and 17 becomes 20.
size_t align4(size_t length) { return (length + 3) & ~size_t{3}; }

// Without a limit, a reply that never comes would block the calling thread for good.
bool set_timeout(int fd, int option) {
  timeval timeout{.tv_sec = 2, .tv_usec = 0};
  return setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}

// The port in the local address stays 0, which lets the kernel choose a free one, so several
// sockets can be open in one process.
NativeResult<OwnedFd> open_route_socket(int extra_type, uint32_t groups) {
  OwnedFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | extra_type, NETLINK_ROUTE));
  if (!fd.valid()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return fd;
}

struct Received {
  size_t length = 0;
  int flags = 0;
  sockaddr_nl sender{};
};

// One recvmsg; EINTR is retried. nullopt-like failure is the errno.
Expected<Received, int> receive_datagram(int fd, uint8_t* buffer) {
  for (;;) {
    // Starts afresh on each attempt, since recvmsg writes the sender, its length and the flags
    // into these structures.
    Received received;
    iovec vector{.iov_base = buffer, .iov_len = kDatagramBuffer};
    msghdr message{};
    message.msg_name = &received.sender;
    message.msg_namelen = sizeof received.sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    ssize_t count = recvmsg(fd, &message, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    received.length = static_cast<size_t>(count);
    received.flags = message.msg_flags;
    return received;
  }
}

NativeResult<std::vector<Bytes>> dump(RtnetlinkSocket& socket, uint16_t type, Bytes payload) {
  return rtnetlink_request(socket, type, NLM_F_DUMP, payload);
}

// The value must hold at least four bytes; the callers check its size first.
Ipv4 ipv4_of(const Bytes& value) { return {value[0], value[1], value[2], value[3]}; }

// Accepts attributes that a route comparison fully understands, each exactly four bytes long. The
// type is compared unmasked, so one with flag bits set is not simple either. A single other
// attribute makes the route not plain, which same_route and namespace_snapshot both refuse.
bool route_attribute_is_simple(const Attribute& attribute) {
  switch (attribute.type) {
    case RTA_DST:
    case RTA_SRC:
    case RTA_OIF:
    case RTA_GATEWAY:
    case RTA_PRIORITY:
    case RTA_PREFSRC:
    case RTA_TABLE:
      return attribute.value.size() == 4;
    default:
      return false;
  }
}

}  // namespace

// Copies the bytes because the offset may not be aligned for the type. The value is in host byte
// order, as netlink headers are, and the caller must make sure that the bytes exist.
uint16_t read_u16(std::span<const uint8_t> bytes, size_t offset) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

int32_t read_i32(std::span<const uint8_t> bytes, size_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

NativeResult<RtnetlinkSocket> rtnetlink_socket() {
  OwnedFd fd = TRY(open_route_socket(0, 0));
  if (!set_timeout(fd.get(), SO_RCVTIMEO) || !set_timeout(fd.get(), SO_SNDTIMEO))
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return RtnetlinkSocket(std::move(fd));
}

// Only events after the bind are delivered, so the socket has to be open before the changes it is
// meant to observe. It needs no timeout, since an empty queue gives EAGAIN at once.
NativeResult<OwnedFd> monitor_socket() { return open_route_socket(SOCK_NONBLOCK, RTMGRP_IPV4_ROUTE); }

// Walks all the messages of one datagram. True means that the exchange is complete, false that
// more datagrams must follow; the payloads found so far stay in collected in both cases.
NativeResult<bool> take_reply_datagram(std::span<const uint8_t> datagram, uint32_t sequence,
                                       uint16_t request_type, std::vector<Bytes>& collected) {
  size_t offset = 0;
  while (offset < datagram.size()) {
    std::span<const uint8_t> rest = datagram.subspan(offset);
    if (rest.size() < kHeaderSize) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    uint32_t length = read_u32(rest, 0);
    uint16_t type = read_u16(rest, 4);
    uint16_t flags = read_u16(rest, 6);
    // The padding must be present even after the last message: a length of 18 needs 20 bytes in
    // the datagram.
    if (length < kHeaderSize || align4(length) > rest.size()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    // A different sequence number belongs to another exchange. NLM_F_DUMP_INTR means that the
    // table changed during the dump, so the list may miss entries or repeat them.
    if (read_u32(rest, 8) != sequence || (flags & NLM_F_DUMP_INTR) != 0)
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    if (type == NLMSG_ERROR) {
      // The 16-byte header is followed by a 4-byte error code, and a code of 0 is an
      // acknowledgement rather than a failure.
      if (length < 20) return native_fail(HelperErrorKind::CleanupUnconfirmed);
      int32_t code = read_i32(rest, 16);
      if (code == 0) return true;
      if (code == kAlreadyExists) return native_fail(HelperErrorKind::RouteConflict);
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    }
    if (type == NLMSG_DONE) {
      // The end of a dump may come as a bare header or with a status, which must then be 0.
      if (length == kHeaderSize || (length >= 20 && read_i32(rest, 16) == 0)) return true;
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    }
    // In rtnetlink the answer to a GET carries the matching NEW type, two below it: RTM_GETROUTE
    // is 26 and RTM_NEWROUTE is 24.
    if (type != static_cast<uint16_t>(request_type - 2)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    // Copies the payload without its padding. The copy is needed because the receive buffer is
    // reused for the next datagram.
    collected.emplace_back(rest.begin() + kHeaderSize, rest.begin() + length);
    offset += align4(length);
  }
  return false;
}

NativeResult<std::vector<Bytes>> rtnetlink_request(RtnetlinkSocket& socket, uint16_t type,
                                                   uint16_t flags, std::span<const uint8_t> payload) {
  // Refuses to go on at the maximum, since a wrapped counter would reuse numbers and an old reply
  // could pass for a new one.
  if (socket.sequence_ == std::numeric_limits<uint32_t>::max()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  uint32_t sequence = ++socket.sequence_;

  Bytes message(kHeaderSize);
  uint32_t length = static_cast<uint32_t>(kHeaderSize + payload.size());
  uint16_t all_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  uint32_t port = 0;
  // Writes the fields at their nlmsghdr offsets: length at 0, type at 4, flags at 6, sequence at 8
  // and port at 12.
  std::memcpy(message.data(), &length, 4);
  std::memcpy(message.data() + 4, &type, 2);
  std::memcpy(message.data() + 6, &all_flags, 2);
  std::memcpy(message.data() + 8, &sequence, 4);
  std::memcpy(message.data() + 12, &port, 4);
  message.insert(message.end(), payload.begin(), payload.end());

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = sendto(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  if (sent < 0 || static_cast<size_t>(sent) != message.size()) return native_fail(HelperErrorKind::CleanupUnconfirmed);

  std::vector<uint8_t> buffer(kDatagramBuffer);
  std::vector<Bytes> collected;
  size_t total = 0;
  for (;;) {
    auto received = receive_datagram(socket.fd(), buffer.data());
    if (!received || received->length == 0) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    total += received->length;
    // A truncated datagram has lost messages, and an answer must come from the kernel itself,
    // which has port 0, and not from a multicast group.
    if (total > kExchangeLimit || (received->flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        received->sender.nl_pid != 0 || received->sender.nl_groups != 0)
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    bool done = TRY(take_reply_datagram(std::span(buffer.data(), received->length), sequence, type, collected));
    if (done) return collected;
  }
}

NativeResult<std::vector<Bytes>> dump_links(RtnetlinkSocket& socket) {
  // An all-zero header names no address family and no index, so every link is listed.
  return dump(socket, RTM_GETLINK, Bytes(sizeof(ifinfomsg), 0));
}

NativeResult<std::vector<Bytes>> dump_addresses(RtnetlinkSocket& socket) {
  Bytes payload(sizeof(ifaddrmsg), 0);
  // The family is the first byte of the header. Left at 0 it would ask for other families too, and
  // namespace_snapshot fails on an address that is not IPv4.
  payload[0] = AF_INET;
  return dump(socket, RTM_GETADDR, std::move(payload));
}

NativeResult<std::vector<Bytes>> dump_routes(RtnetlinkSocket& socket) {
  Bytes payload(sizeof(rtmsg), 0);
  payload[0] = AF_INET;
  return dump(socket, RTM_GETROUTE, std::move(payload));
}

// Splits a run of attributes into copies of their values. A repeated type is an error, so
// find_attribute has at most one match in a parsed list.
NativeResult<std::vector<Attribute>> parse_attributes(std::span<const uint8_t> bytes) {
  std::vector<Attribute> attributes;
  size_t offset = 0;
  // The subtraction cannot wrap, because the offset grows by lengths already checked against the
  // bytes that remain.
  while (bytes.size() - offset >= 4) {
    std::span<const uint8_t> rest = bytes.subspan(offset);
    uint16_t length = read_u16(rest, 0);
    uint16_t type = read_u16(rest, 2);
    if (length < 4 || align4(length) > rest.size()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    if (find_attribute(attributes, type & kAttributeTypeMask) != nullptr)
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    attributes.push_back(Attribute{type, Bytes(rest.begin() + 4, rest.begin() + length)});
    offset += align4(length);
  }
  // One to three bytes left at the end are too few for an attribute header and mean that the input
  // is malformed.
  if (offset != bytes.size()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return attributes;
}

// The stored length covers the header and the value but not the padding: a value of 5 bytes is
// stored with length 9 and takes up 12 bytes. The length field has 16 bits, so a value may be at
// most 65531 bytes long.
void put_attribute(Bytes& buffer, uint16_t type, std::span<const uint8_t> value) {
  uint16_t length = static_cast<uint16_t>(4 + value.size());
  size_t start = buffer.size();
  buffer.resize(start + 4);
  std::memcpy(buffer.data() + start, &length, 2);
  std::memcpy(buffer.data() + start + 2, &type, 2);
  buffer.insert(buffer.end(), value.begin(), value.end());
  buffer.resize(align4(buffer.size()), 0);
}

void put_u32_attribute(Bytes& buffer, uint16_t type, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  put_attribute(buffer, type, bytes);
}

const Attribute* find_attribute(const std::vector<Attribute>& attributes, uint16_t type) {
  // Both sides are masked, so flag bits in the type do not hide an attribute.
  for (const Attribute& attribute : attributes)
    if ((attribute.type & kAttributeTypeMask) == (type & kAttributeTypeMask)) return &attribute;
  return nullptr;
}

// Decodes an IPv4 route and keeps the raw payload beside the decoded fields, because same_route
// compares the header bytes as they arrived.
NativeResult<RouteInfo> parse_route(std::span<const uint8_t> payload) {
  if (payload.size() < sizeof(rtmsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  rtmsg header;
  std::memcpy(&header, payload.data(), sizeof header);
  if (header.rtm_family != AF_INET || header.rtm_dst_len > 32 || header.rtm_src_len > 32)
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  RouteInfo route;
  route.payload.assign(payload.begin(), payload.end());
  route.attributes = TRY(parse_attributes(payload.subspan(sizeof(rtmsg))));
  route.destination_length = header.rtm_dst_len;
  route.protocol = header.rtm_protocol;

  // An absent attribute yields the given default, but one that is too short is an error, so
  // damaged input is not mistaken for a missing value.
  auto u32_of = [&](uint16_t type, uint32_t absent) -> NativeResult<uint32_t> {
    const Attribute* attribute = find_attribute(route.attributes, type);
    if (!attribute) return absent;
    if (attribute->value.size() < 4) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    return read_u32(attribute->value, 0);
  };
  if (const Attribute* destination = find_attribute(route.attributes, RTA_DST)) {
    if (destination->value.size() != 4) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    route.destination = ipv4_of(destination->value);
  } else if (route.destination_length != 0) {
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  }
  // The table field in the header has only 8 bits, so the attribute, which can hold numbers above
  // 255, takes precedence.
  route.table = TRY(u32_of(RTA_TABLE, header.rtm_table));
  route.output_interface = TRY(u32_of(RTA_OIF, 0));
  route.priority = TRY(u32_of(RTA_PRIORITY, 0));
  if (const Attribute* gateway = find_attribute(route.attributes, RTA_GATEWAY)) {
    if (gateway->value.size() != 4) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    route.has_gateway = true;
    route.gateway = ipv4_of(gateway->value);
  }
  // A multipath route has several next hops, which the single interface and gateway fields cannot
  // express.
  if (find_attribute(route.attributes, RTA_MULTIPATH)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  route.plain = std::all_of(route.attributes.begin(), route.attributes.end(), route_attribute_is_simple);
  // Sorting makes the order of arrival irrelevant when same_route compares two lists.
  std::sort(route.attributes.begin(), route.attributes.end(), [](const Attribute& a, const Attribute& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.value < b.value;
  });
  return route;
}

// Routes that are not plain never match, not even themselves, so a match rests on attributes that
// are fully understood.
bool same_route(const RouteInfo& a, const RouteInfo& b) {
  if (!a.plain || !b.plain) return false;
  if (a.payload.size() < sizeof(rtmsg) || b.payload.size() < sizeof(rtmsg)) return false;
  if (!std::equal(a.payload.begin(), a.payload.begin() + sizeof(rtmsg), b.payload.begin())) return false;
  return a.attributes == b.attributes;
}

// Collects the addresses of links that are up, the routes and the default gateways. An excluded
// index of 0 excludes nothing; otherwise that interface's addresses and routes are left out. The
// lease keys and lease subnets are not filled in here. Any entry that cannot be understood fails
// the snapshot, since a conflict check on partial data could miss a conflict.
NativeResult<NamespaceSnapshot> namespace_snapshot(RtnetlinkSocket& socket, uint32_t excluded) {
  NamespaceSnapshot snapshot;
  std::vector<uint32_t> up_links;
  for (const Bytes& link : TRY(dump_links(socket))) {
    if (link.size() < sizeof(ifinfomsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    ifinfomsg header;
    std::memcpy(&header, link.data(), sizeof header);
    if ((header.ifi_flags & IFF_UP) != 0) up_links.push_back(static_cast<uint32_t>(header.ifi_index));
  }
  for (const Bytes& address : TRY(dump_addresses(socket))) {
    if (address.size() < sizeof(ifaddrmsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    ifaddrmsg header;
    std::memcpy(&header, address.data(), sizeof header);
    if (header.ifa_family != AF_INET || header.ifa_prefixlen > 32) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    if (header.ifa_index == excluded && excluded != 0) continue;
    // Addresses on links that are down are not active and do not count.
    if (std::find(up_links.begin(), up_links.end(), header.ifa_index) == up_links.end()) continue;
    auto attributes = TRY(parse_attributes(std::span(address).subspan(sizeof(ifaddrmsg))));
    const Attribute* local = find_attribute(attributes, IFA_LOCAL);
    // On a point-to-point link IFA_ADDRESS is the peer's address, so IFA_LOCAL is preferred when
    // present.
    if (!local) local = find_attribute(attributes, IFA_ADDRESS);
    if (!local || local->value.size() != 4) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    snapshot.interface_addresses.push_back(Ipv4Subnet::of(ipv4_of(local->value), header.ifa_prefixlen));
  }
  for (const Bytes& payload : TRY(dump_routes(socket))) {
    RouteInfo route = TRY(parse_route(payload));
    if (!route.plain) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    if (excluded != 0 && route.output_interface == excluded) continue;
    // A default route without a gateway, such as one that leads straight to a device, adds no
    // gateway but is still listed among the routes.
    if (route.destination_length == 0 && route.has_gateway) snapshot.default_gateways.push_back(route.gateway);
    snapshot.routes.push_back(Ipv4Subnet::of(route.destination, route.destination_length));
  }
  return snapshot;
}

// Applies the route messages of one notification datagram to the events. A broken message header
// stops the walk, because the start of the next message is then unknown, while a route that cannot
// be parsed sets the flag and the walk continues.
void take_route_event_datagram(std::span<const uint8_t> datagram, uint32_t index, RouteEvents& events) {
  size_t offset = 0;
  while (offset < datagram.size()) {
    std::span<const uint8_t> rest = datagram.subspan(offset);
    if (rest.size() < 4) {
      events.incomplete = true;
      return;
    }
    uint32_t length = read_u32(rest, 0);
    if (length < kHeaderSize || length > rest.size()) {
      events.incomplete = true;
      return;
    }
    uint16_t type = read_u16(rest, 4);
    if (type == RTM_NEWROUTE || type == RTM_DELROUTE) {
      auto route = parse_route(rest.subspan(kHeaderSize, length - kHeaderSize));
      if (!route) {
        events.incomplete = true;
      } else if (route->output_interface == index) {
        if (type == RTM_NEWROUTE) {
          events.routes.push_back(std::move(*route));
        } else {
          // A removal cancels an earlier addition, so the list holds the routes still present
          // after the events read so far.
          std::erase_if(events.routes, [&](const RouteInfo& added) { return same_route(added, *route); });
        }
      }
    }
    // The last message may lack its padding, so the step is capped at the end. The length is at
    // least 16 here, which guarantees progress.
    offset += std::min(align4(length), rest.size());
  }
}

// Drains the monitor until nothing is queued and takes over the descriptor, so a monitor can be
// read once.
RouteEvents read_route_events(OwnedFd monitor, uint32_t index) {
  RouteEvents events;
  std::vector<uint8_t> buffer(kDatagramBuffer);
  size_t total = 0;
  for (;;) {
    auto received = receive_datagram(monitor.get(), buffer.data());
    if (!received) {
      // EAGAIN is the normal end of the queue. Other errors, such as ENOBUFS when the kernel had
      // to drop notifications, mean that events may be missing.
      if (received.error() != EAGAIN && received.error() != EWOULDBLOCK) events.incomplete = true;
      break;
    }
    total += received->length;
    // Notifications come from the kernel (port 0) with the group in nl_groups.
    if (received->length == 0 || total > kExchangeLimit || (received->flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        received->sender.nl_pid != 0) {
      events.incomplete = true;
      break;
    }
    take_route_event_datagram(std::span(buffer.data(), received->length), index, events);
  }
  monitor.reset();
  return events;
}

}  // namespace corvanta::helper::native
