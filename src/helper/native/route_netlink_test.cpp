/*
 * Checks the route-netlink client on messages built by hand, so that nearly all of it runs without
 * asking the kernel. The helpers build bytes in layers: route_payload makes an rtmsg with its
 * attributes, message puts a netlink header before a payload, and concat joins messages into one
 * datagram. The tests feed these bytes to the reply walk, the two parsers and the event walk, and
 * check what is accepted as well as what is refused. Only the sequence number test opens a real
 * socket.
 */
#include "src/helper/native/route_netlink.hpp"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace corvanta::helper::native {
namespace {

// One netlink message: header fields and a payload, padded to 4 bytes.
Bytes message(uint16_t type, uint32_t sequence, Bytes payload, uint16_t flags = 0) {
  Bytes out(16 + payload.size());
  // The length counts header and payload but not the padding added below: a 5-byte payload gives
  // 21 in a buffer of 24 bytes.
  uint32_t length = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, &type, 2);
  std::memcpy(out.data() + 6, &flags, 2);
  std::memcpy(out.data() + 8, &sequence, 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 16);
  out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

// Laid out as nlmsgerr: a 4-byte code, zero or a negative errno, then the 16-byte header of the
// request it answers, left zero here.
Bytes error_payload(int32_t code) {
  Bytes payload(20, 0);
  std::memcpy(payload.data(), &code, 4);
  return payload;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A length of 0 stands for a default route, which has no RTA_DST. The extra attributes go last, so
// a case can add one odd attribute to a route that is otherwise good.
Bytes route_payload(Ipv4 destination, uint8_t length, uint32_t oif, std::vector<Attribute> extra = {}) {
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_dst_len = length;
  header.rtm_table = kMainTable;
  header.rtm_protocol = kLeaseRouteProtocol;
  Bytes payload(sizeof header);
  std::memcpy(payload.data(), &header, sizeof header);
  if (length != 0) put_attribute(payload, RTA_DST, destination);
  put_u32_attribute(payload, RTA_OIF, oif);
  for (const Attribute& attribute : extra) put_attribute(payload, attribute.type, attribute.value);
  return payload;
}

TEST(RouteNetlinkReply, EndsOnAcknowledgementOrDoneAndMapsErrors) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<HelperError> error;
    bool done;
    size_t payloads;
  };
  const Bytes link(16, 0);
  Bytes truncated = message(RTM_NEWLINK, 7, link);
  // The header still claims 32 bytes while only 20 remain, so the walk must refuse the message
  // rather than read past the end.
  truncated.resize(20);
  // Each case is walked as the answer to RTM_GETLINK with sequence 7. Code -17 is EEXIST and the
  // one code here that becomes RouteConflict; -1, -5 and an error too short to hold a code become
  // CleanupUnconfirmed. When an error is expected, the last two fields are not looked at.
  Case cases[] = {
      {"ack", message(NLMSG_ERROR, 7, error_payload(0)), std::nullopt, true, 0},
      {"exists", message(NLMSG_ERROR, 7, error_payload(-17)), HelperErrorKind::RouteConflict, false, 0},
      {"permission", message(NLMSG_ERROR, 7, error_payload(-1)), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"short error", message(NLMSG_ERROR, 7, Bytes{}), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"dump then done", concat({message(RTM_NEWLINK, 7, link), message(RTM_NEWLINK, 7, link), message(NLMSG_DONE, 7, Bytes(4, 0))}),
       std::nullopt, true, 2},
      {"bare done", message(NLMSG_DONE, 7, Bytes{}), std::nullopt, true, 0},
      {"done with error", message(NLMSG_DONE, 7, error_payload(-5)), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"more to come", message(RTM_NEWLINK, 7, link), std::nullopt, false, 1},
      {"foreign sequence", message(RTM_NEWLINK, 8, link), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"interrupted dump", message(RTM_NEWLINK, 7, link, NLM_F_DUMP_INTR), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"other type", message(RTM_NEWROUTE, 7, link), HelperErrorKind::CleanupUnconfirmed, false, 0},
      {"truncated", truncated, HelperErrorKind::CleanupUnconfirmed, false, 0},
  };
  for (Case& c : cases) {
    std::vector<Bytes> collected;
    auto result = take_reply_datagram(c.datagram, 7, RTM_GETLINK, collected);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, c.done) << c.name;
      EXPECT_EQ(collected.size(), c.payloads) << c.name;
    }
  }
}

TEST(RouteNetlinkReply, RefusesRequestsOnceSequenceNumbersRunOut) {
  auto socket = rtnetlink_socket();
  ASSERT_TRUE(socket.has_value());
  // At the top of the range there is no larger number left, so the next request must fail instead
  // of wrapping to 0 and reusing numbers.
  socket->set_last_sequence_for_testing(UINT32_MAX);
  auto result = dump_links(*socket);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), HelperErrorKind::CleanupUnconfirmed);
}

TEST(RouteNetlinkAttributes, RoundTripAndRejectMalformedInput) {
  Bytes buffer;
  put_attribute(buffer, 3, Bytes{'l', 'o', 0});
  put_u32_attribute(buffer, 4, 1500);
  // The 3-byte value takes 4 + 3 = 7 bytes, padded to 8, and the u32 takes 4 + 4 = 8.
  EXPECT_EQ(buffer.size(), 16u);
  auto parsed = parse_attributes(buffer);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].value, (Bytes{'l', 'o', 0}));
  EXPECT_EQ(read_u32((*parsed)[1].value, 0), 1500u);
  EXPECT_TRUE(parse_attributes(Bytes{}).has_value());

  Bytes duplicate = buffer;
  put_attribute(duplicate, 3 | 0x8000, Bytes{1});  // same type once the flag bits are masked
  // One byte remains after the last attribute, too few for another attribute header.
  Bytes leftover = buffer;
  leftover.push_back(0);
  // On a little-endian host these two begin with the lengths 3, less than the 4-byte attribute
  // header itself, and 40, more than the 8 bytes present.
  Bytes short_header = {3, 0, 1, 0};
  Bytes overlong = {40, 0, 1, 0, 0, 0, 0, 0};
  for (const Bytes& bad : {duplicate, leftover, short_header, overlong}) {
    auto result = parse_attributes(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HelperErrorKind::CleanupUnconfirmed);
  }
}

TEST(RouteNetlinkRoutes, ParsesPlainRoutesAndComparesThem) {
  auto route = parse_route(route_payload({10, 9, 0, 0}, 24, 5));
  ASSERT_TRUE(route.has_value());
  EXPECT_TRUE(route->plain);
  EXPECT_EQ(route->destination, (Ipv4{10, 9, 0, 0}));
  EXPECT_EQ(route->output_interface, 5u);
  EXPECT_EQ(route->table, kMainTable);
  EXPECT_FALSE(route->has_gateway);

  // Attribute order does not matter for equality.
  Bytes reordered(route->payload.begin(), route->payload.begin() + sizeof(rtmsg));
  put_u32_attribute(reordered, RTA_OIF, 5);
  put_attribute(reordered, RTA_DST, Ipv4{10, 9, 0, 0});
  auto same = parse_route(reordered);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same_route(*route, *same));
  EXPECT_FALSE(same_route(*route, *parse_route(route_payload({10, 9, 1, 0}, 24, 5))));

  Bytes metrics_value;
  put_u32_attribute(metrics_value, 2, 1300);
  auto with_metrics = parse_route(route_payload({10, 9, 0, 0}, 24, 5, {{RTA_METRICS | 0x8000, metrics_value}}));
  ASSERT_TRUE(with_metrics.has_value());
  // A route that carries metrics still parses, but it is not plain, and same_route then answers
  // false even when it is compared with itself.
  EXPECT_FALSE(with_metrics->plain);
  EXPECT_FALSE(same_route(*with_metrics, *with_metrics));
}

TEST(RouteNetlinkRoutes, RefusesBrokenRoutes) {
  // Length 0 makes the helper leave out RTA_DST; byte 1 of the rtmsg, its destination length, is
  // then changed to claim a /24.
  Bytes no_destination = route_payload({0, 0, 0, 0}, 0, 5);
  no_destination[1] = 24;  // a destination length without RTA_DST
  Bytes wide = route_payload({10, 9, 0, 0}, 24, 5);
  // An IPv4 prefix has at most 32 bits.
  wide[1] = 33;
  Bytes inet6 = route_payload({10, 9, 0, 0}, 24, 5);
  inet6[0] = AF_INET6;
  // The unnamed cases are a payload shorter than the 12-byte rtmsg, a multipath route, and gateway
  // and priority values that are not 4 bytes long.
  Bytes cases[] = {
      no_destination,
      wide,
      inet6,
      Bytes(8, 0),
      route_payload({10, 9, 0, 0}, 24, 5, {{RTA_MULTIPATH, Bytes(8, 0)}}),
      route_payload({10, 9, 0, 0}, 24, 5, {{RTA_GATEWAY, Bytes(3, 0)}}),
      route_payload({10, 9, 0, 0}, 24, 5, {{RTA_PRIORITY, Bytes(2, 0)}}),
  };
  for (const Bytes& bad : cases) EXPECT_FALSE(parse_route(bad).has_value());
}

TEST(RouteNetlinkEvents, KeepsRoutesAddedOnTheInterfaceAndNotDeletedAgain) {
  Bytes a = route_payload({10, 9, 1, 0}, 24, 5);
  Bytes b = route_payload({10, 9, 2, 0}, 24, 5);
  Bytes elsewhere = route_payload({10, 9, 3, 0}, 24, 6);
  RouteEvents events;
  take_route_event_datagram(concat({message(RTM_NEWROUTE, 0, a), message(RTM_NEWROUTE, 0, b),
                                    message(RTM_NEWROUTE, 0, elsewhere), message(NLMSG_DONE, 0, Bytes(4, 0))}),
                            5, events);
  // The delete arrives in a later datagram, so it has to cancel a route that an earlier call
  // stored in the same events object. The route on interface 6 was never kept.
  take_route_event_datagram(message(RTM_DELROUTE, 0, a), 5, events);
  ASSERT_EQ(events.routes.size(), 1u);
  EXPECT_EQ(events.routes[0].destination, (Ipv4{10, 9, 2, 0}));
  EXPECT_FALSE(events.incomplete);

  RouteEvents broken;
  // Eight bytes cannot hold an rtmsg. The walk has no error result, so it marks the events
  // incomplete to show that a route may have been missed.
  take_route_event_datagram(message(RTM_NEWROUTE, 0, Bytes(8, 0)), 5, broken);
  EXPECT_TRUE(broken.incomplete);
  RouteEvents cut;
  Bytes truncated = message(RTM_NEWROUTE, 0, a);
  truncated.resize(truncated.size() - 8);
  take_route_event_datagram(truncated, 5, cut);
  EXPECT_TRUE(cut.incomplete);
  EXPECT_TRUE(cut.routes.empty());
}

}  // namespace
}  // namespace corvanta::helper::native
