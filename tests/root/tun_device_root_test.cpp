// TUN devices, their routes and their removal in fresh network namespaces,
// through the namespace worker as the helper drives it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <regex>

#include "core/base/log.hpp"
#include "src/helper/native/leftover_devices.hpp"
#include "src/helper/native/namespace_worker.hpp"
#include "tests/root/netns_fixture.hpp"
#include "tests/support/root_test_support.hpp"

namespace corvanta::helper::native {
namespace {

using ::testing::HasSubstr;

// Opens TUN leases in a private network namespace and compares what the worker reports with what
// ip shows there. open_lease passes a duplicate of the namespace, the wanted addresses and the
// leases already held to spawn_netns_worker, which answers with a worker handle, a receipt and a
// client descriptor. The tests then verify a descriptor or ask for cleanup through that handle,
// often after changing the device or its routes with ip. Letting go of a SpawnedWorker also
// removes its device, so a test keeps the result for as long as it needs the interface.
TunParams overlay(Ipv4 ip, Ipv4 network, uint8_t prefix, uint16_t mtu = 1400) {
  return TunParams{protocol::ipv4_text(ip), protocol::ipv4_text(network) + "/" + std::to_string(prefix), mtu};
}

Random16 filled(uint8_t value) {
  Random16 bytes;
  bytes.fill(value);
  return bytes;
}

// Collects log lines while it lives. The sink holds this object's address, so the destructor has
// to take it out again, and the mutex lets lines arrive on another thread while the test reads a
// copy.
class LogCapture {
 public:
  LogCapture() {
    logging::set_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { logging::set_sink_for_testing(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class TunDeviceTest : public testing::NetnsTest {
 protected:
  // Asks for a lease as uid 1000 with fixed byte values. keys and subnets play the leases that
  // already exist, so a conflict can be staged without opening a second one; on_created gets the
  // device record, which a test may read or change, before the call returns.
  NativeResult<SpawnedWorker> open_lease(TunParams params, std::string instance = "home",
                                         std::function<void(DeviceRecord&)> on_created = {},
                                         std::vector<LeaseKey> keys = {}, std::vector<Ipv4Subnet> subnets = {}) {
    WorkerInputs inputs{
        .netns = netns_copy(),
        .creation = CreationInputs{.params = std::move(params),
                                   .key = LeaseKey{std::move(instance), 1000},
                                   .instance_value = filled(7),
                                   .nonce = filled(9),
                                   .lease_keys = std::move(keys),
                                   .lease_subnets = std::move(subnets)},
        .on_created_for_testing = std::move(on_created),
    };
    return spawn_netns_worker(std::move(inputs));
  }

  // Routes and addresses of the whole namespace, as `ip` shows them.
  std::string namespace_state() { return json::write(ip_json("route show table all")) + json::write(ip_json("addr")); }

  // Verification takes ownership of the descriptor it is given, so tests hand over a duplicate and
  // keep the client's own one open. The 3 keeps the new number clear of the standard streams.
  OwnedFd duplicate(const OwnedFd& fd) { return OwnedFd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3)); }
};

// Finds the first object whose key holds exactly this string. The list must be a JSON array, and
// the result points into it, so with a temporary list it is good only for a null check in the same
// expression.
const json::Value* find_by(const json::Value& list, std::string_view key, std::string_view wanted) {
  for (const json::Value& item : *list.as_array()) {
    const json::Value* value = item.find(key);
    if (value && value->as_string() && *value->as_string() == wanted) return &item;
  }
  return nullptr;
}

TEST_F(TunDeviceTest, CreatesConfiguresAndRemovesTheDevice) {
  std::string before = namespace_state();
  std::vector<std::string> kernel_routes;
  auto spawned = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 9}, 16),  // host bits in the subnet
                            "home", [&](DeviceRecord& record) {
                              for (const RouteInfo& route : record.kernel_routes)
                                kernel_routes.push_back(protocol::ipv4_text(route.destination) + "/" +
                                                        std::to_string(route.destination_length) + " table " +
                                                        std::to_string(route.table));
                            });
  ASSERT_TRUE(spawned.has_value()) << spawned.error().text();
  const DeviceReceipt& receipt = spawned->receipt;
  // Three letters and ten hex digits make 13 characters, within the 15 that Linux allows for an
  // interface name.
  EXPECT_TRUE(std::regex_match(receipt.name, std::regex("cvt[0-9a-f]{10}"))) << receipt.name;
  EXPECT_NE(receipt.ifindex, 0u);
  EXPECT_EQ(spawned->facts.route_network, (Ipv4{10, 77, 0, 0}));
  EXPECT_EQ(spawned->facts.route_prefix, 16);
  EXPECT_EQ(spawned->facts.route_table, kMainTable);
  EXPECT_EQ(spawned->facts.route_priority, kLeaseRoutePriority);
  EXPECT_EQ(spawned->facts.route_protocol, kLeaseRouteProtocol);
  EXPECT_EQ(spawned->facts.ifindex, receipt.ifindex);
  // The kernel's own local and broadcast routes, and no prefix route of its own.
  EXPECT_THAT(kernel_routes, ::testing::UnorderedElementsAre("10.77.0.5/32 table 255", "10.77.255.255/32 table 255"));

  json::Value links = ip_json("-4 addr");
  const json::Value* link = find_by(links, "ifname", receipt.name);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->find("mtu")->as_u64(), 1400u);
  EXPECT_THAT(json::write(*link->find("flags")), HasSubstr("\"UP\""));
  const json::Array& addresses = *link->find("addr_info")->as_array();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(*addresses[0].find("local")->as_string(), "10.77.0.5");
  EXPECT_EQ(addresses[0].find("prefixlen")->as_u64(), 16u);

  // -N makes ip print numbers instead of names, so the protocol reads as "99" whatever names the
  // machine has configured.
  json::Value routes = ip_json("-N route show table main");
  const json::Value* route = find_by(routes, "dst", "10.77.0.0/16");
  ASSERT_NE(route, nullptr) << json::write(routes);
  EXPECT_EQ(*route->find("dev")->as_string(), receipt.name);
  EXPECT_EQ(route->find("metric")->as_u64(), 42760u);
  EXPECT_EQ(*route->find("protocol")->as_string(), "99");

  // The descriptor handed to the client is the lease's device.
  auto verified = verify_lease_descriptor(spawned->worker, duplicate(spawned->client_descriptor));
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->receipt, receipt);

  LogCapture log;
  auto removed = request_worker_cleanup(spawned->worker);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_TRUE(removed->confirmed());
  EXPECT_EQ(namespace_state(), before);
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  // A second removal finds the interface gone.
  auto again = request_worker_cleanup(spawned->worker);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->confirmed());
}

TEST_F(TunDeviceTest, DroppingTheLastHandleRemovesTheDevice) {
  std::string before = namespace_state();
  {
    auto spawned = open_lease(overlay({10, 78, 0, 5}, {10, 78, 0, 0}, 24));
    ASSERT_TRUE(spawned.has_value()) << spawned.error().text();
    EXPECT_NE(namespace_state(), before);
  }
  // No cleanup was requested; the handle and the descriptor only went out of scope, so removal may
  // finish later. The loop gives it 100 waits of 20 ms, about two seconds.
  for (int i = 0; i < 100 && namespace_state() != before; ++i) usleep(20'000);
  EXPECT_EQ(namespace_state(), before);
}

TEST_F(TunDeviceTest, WorksForARequesterAlreadyInTheWorkersNamespace) {
  // The optional stays empty if the thread fails to enter the namespace, because an ASSERT there
  // leaves only the thread's own function. That is why it is checked before the result inside it.
  std::optional<NativeResult<SpawnedWorker>> spawned;
  in_namespace([&] { spawned = open_lease(overlay({10, 79, 0, 5}, {10, 79, 0, 0}, 24)); });
  ASSERT_TRUE(spawned.has_value());
  ASSERT_TRUE(spawned->has_value()) << spawned->error().text();
  EXPECT_NE(find_by(ip_json("link"), "ifname", (*spawned)->receipt.name), nullptr);
  auto removed = request_worker_cleanup((*spawned)->worker);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->confirmed());
}

TEST_F(TunDeviceTest, RefusesConflictsFoundInTheNamespace) {
  ip("link set lo up");
  ip("addr add 10.1.2.3/24 dev lo");
  ip("addr add 192.168.1.2/32 dev lo");
  ip("route add default via 192.168.1.1 dev lo onlink");
  ip("route add 10.0.0.0/8 dev lo table 100");
  ip("route add 172.16.9.128/25 dev lo");
  struct Case {
    const char* name;
    TunParams params;
    std::vector<LeaseKey> keys;
    std::vector<Ipv4Subnet> subnets;
    std::optional<HelperError> error;
  };
  Case cases[] = {
      {"gateway inside", overlay({192, 168, 0, 5}, {192, 168, 0, 0}, 16), {}, {}, HelperError::from(protocol::TunParamsError::ContainsDefaultGateway)},
      {"inside an interface subnet", overlay({10, 1, 2, 5}, {10, 1, 2, 0}, 25), {}, {},
       HelperError::from(protocol::TunParamsError::OverlapsActiveInterfaceSubnet)},
      {"route in another table", overlay({10, 9, 0, 5}, {10, 9, 0, 0}, 24), {}, {}, HelperErrorKind::RouteConflict},
      {"instance taken", overlay({172, 20, 0, 5}, {172, 20, 0, 0}, 24), {{"home", 1000}}, {}, HelperErrorKind::LeaseConflict},
      {"lease subnet inside", overlay({172, 21, 0, 5}, {172, 21, 0, 0}, 16), {}, {{{172, 21, 3, 0}, 24}},
       HelperErrorKind::LeaseConflict},
      {"narrower route only", overlay({172, 16, 9, 5}, {172, 16, 9, 0}, 24), {}, {}, std::nullopt},
  };
  std::string before = namespace_state();
  for (Case& c : cases) {
    auto spawned = open_lease(c.params, "home", {}, c.keys, c.subnets);
    if (c.error) {
      ASSERT_FALSE(spawned.has_value()) << c.name;
      EXPECT_EQ(spawned.error(), *c.error) << c.name;
      EXPECT_EQ(namespace_state(), before) << c.name;
    } else {
      ASSERT_TRUE(spawned.has_value()) << c.name << ": " << spawned.error().text();
    }
  }
}

TEST_F(TunDeviceTest, ARouteWithMetricsAnywhereFailsTheSnapshot) {
  ip("link set lo up");
  ip("route add 10.50.0.0/16 dev lo mtu 1300");
  auto spawned = open_lease(overlay({10, 9, 0, 5}, {10, 9, 0, 0}, 24));
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), HelperErrorKind::CleanupUnconfirmed);
}

TEST_F(TunDeviceTest, RemovalRefusesWhileAForeignRouteStaysOnTheInterface) {
  auto spawned = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
  ASSERT_TRUE(spawned.has_value());
  const std::string& name = spawned->receipt.name;
  // This route lacks the lease's metric and protocol, so it counts as somebody else's.
  ip("route add 10.9.9.0/24 dev " + name);
  LogCapture log;
  auto removed = request_worker_cleanup(spawned->worker);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), HelperErrorKind::CleanupUnconfirmed);
  // Deleting the link would take the foreign route with it, so the interface has to survive the
  // refusal.
  EXPECT_NE(find_by(ip_json("link"), "ifname", name), nullptr);
  EXPECT_TRUE(log.lines().empty());
  // The installed route was deleted first; once the foreign route is gone the removal completes.
  ip("route del 10.9.9.0/24 dev " + name);
  auto retried = request_worker_cleanup(spawned->worker);
  ASSERT_TRUE(retried.has_value()) << retried.error().text();
  EXPECT_TRUE(retried->confirmed());
}

TEST_F(TunDeviceTest, RemovalWarnsAboutRoutesItCannotAccountFor) {
  struct Case {
    const char* name;
    std::function<void(TunDeviceTest&, DeviceRecord&)> arrange;
    std::function<std::string(const std::string&)> warning;
  };
  Case cases[] = {
      {"route added just before the link goes",
       [](TunDeviceTest& t, DeviceRecord& record) {
         // Planted during creation but run only at cleanup, so the hook keeps its own copy of the
         // device name. By then the route comes too late to stop the removal.
         record.removal_hooks_for_testing.before_link_delete = [&t, dev = record.receipt.name] {
           t.ip("route add 10.9.9.0/24 dev " + dev);
         };
       },
       [](const std::string& dev) {
         return "<4>corvanta-tun: another program added route 10.9.9.0/24 (table 254) on " + dev +
                " during cleanup; removing " + dev + " removed it";
       }},
      {"no route monitor", [](TunDeviceTest&, DeviceRecord& record) {
         // Without the monitor the removal still succeeds, but it can no longer rule out an added
         // route, so it says so.
         record.removal_hooks_for_testing.monitor_unavailable = true;
       },
       [](const std::string& dev) {
         return "<4>corvanta-tun: cannot confirm that no other program added a route on " + dev + " during cleanup";
       }},
  };
  for (Case& c : cases) {
    std::string before = namespace_state();
    auto spawned = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16), "home",
                              [&](DeviceRecord& record) { c.arrange(*this, record); });
    ASSERT_TRUE(spawned.has_value()) << c.name;
    LogCapture log;
    auto removed = request_worker_cleanup(spawned->worker);
    ASSERT_TRUE(removed.has_value()) << c.name << ": " << removed.error().text();
    EXPECT_TRUE(removed->confirmed()) << c.name;
    EXPECT_EQ(namespace_state(), before) << c.name;
    EXPECT_THAT(log.lines(), ::testing::ElementsAre(c.warning(spawned->receipt.name))) << c.name;
  }
}

TEST_F(TunDeviceTest, RemovalHandlesChangesMadeByOthers) {
  struct Case {
    const char* name;
    std::function<void(TunDeviceTest&, const std::string&)> change;
    std::optional<HelperError> error;
  };
  // An interface or installed route that is already gone does not stand in the way of removal. A
  // route that differs, or a link that was taken down, does.
  Case cases[] = {
      {"interface deleted by hand", [](TunDeviceTest& t, const std::string& dev) { t.ip("link del " + dev); },
       std::nullopt},
      {"installed route already deleted",
       [](TunDeviceTest& t, const std::string& dev) { t.ip("route del 10.77.0.0/16 dev " + dev + " metric 42760"); },
       std::nullopt},
      {"installed route replaced",
       [](TunDeviceTest& t, const std::string& dev) {
         t.ip("route del 10.77.0.0/16 dev " + dev + " metric 42760");
         // The new route has the lease's metric and protocol but another destination, so matching
         // on those two alone would take it for the installed one.
         t.ip("route add 10.77.1.0/24 dev " + dev + " metric 42760 proto 99");
       },
       HelperErrorKind::CleanupUnconfirmed},
      {"interface brought down", [](TunDeviceTest& t, const std::string& dev) { t.ip("link set " + dev + " down"); },
       HelperErrorKind::CleanupUnconfirmed},
  };
  for (Case& c : cases) {
    auto spawned = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
    ASSERT_TRUE(spawned.has_value()) << c.name;
    c.change(*this, spawned->receipt.name);
    auto removed = request_worker_cleanup(spawned->worker);
    if (c.error) {
      ASSERT_FALSE(removed.has_value()) << c.name;
      EXPECT_EQ(removed.error(), *c.error) << c.name;
      ip("link del " + spawned->receipt.name);
    } else {
      ASSERT_TRUE(removed.has_value()) << c.name << ": " << removed.error().text();
      EXPECT_TRUE(removed->confirmed()) << c.name;
    }
  }
}

TEST_F(TunDeviceTest, VerificationRefusesEveryOtherDescriptor) {
  auto lease = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
  ASSERT_TRUE(lease.has_value());
  // This is a proper lease device in the same namespace, so neither its kind nor its namespace can
  // tell it from the first.
  auto other = open_lease(overlay({10, 78, 0, 5}, {10, 78, 0, 0}, 16), "work");
  ASSERT_TRUE(other.has_value());

  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  close(sockets[1]);
  OwnedFd tap;
  OwnedFd multi_queue;
  // A TUN or TAP device belongs to the network namespace of the thread that opens /dev/net/tun.
  // Making these two inside the lease's namespace rules out the namespace as the reason for
  // refusing them.
  in_namespace([&] {
    auto make = [](short flags, const char* name) {
      OwnedFd fd(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
      ifreq request{};
      std::strcpy(request.ifr_name, name);
      request.ifr_flags = flags;
      // An invalid descriptor carries the failure to the checks after the thread has ended, where
      // an ASSERT can still stop the test.
      if (ioctl(fd.get(), TUNSETIFF, &request) != 0) fd.reset();
      return fd;
    };
    tap = make(IFF_TAP | IFF_NO_PI, "tap-test");
    multi_queue = make(IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE, "mq-test");
  });
  ASSERT_TRUE(tap.valid());
  ASSERT_TRUE(multi_queue.valid());

  struct Case {
    const char* name;
    OwnedFd descriptor;
    HelperError error;
  };
  Case cases[] = {
      {"/dev/null", OwnedFd(open("/dev/null", O_RDWR | O_CLOEXEC)), HelperErrorKind::DeviceKind},
      {"regular file", OwnedFd(open("/proc/self/stat", O_RDONLY | O_CLOEXEC)), HelperErrorKind::DeviceKind},
      {"socket", OwnedFd(sockets[0]), HelperErrorKind::DeviceKind},
      // The kernel answers no namespace for a descriptor without a device.
      {"unattached clone device", OwnedFd(open("/dev/net/tun", O_RDWR | O_CLOEXEC)), HelperErrorKind::NetworkNamespace},
      {"another lease's device", duplicate(other->client_descriptor), HelperErrorKind::DeviceParameters},
      {"a TAP device", std::move(tap), HelperErrorKind::DeviceKind},
      {"a multi-queue device", std::move(multi_queue), HelperErrorKind::DeviceKind},
  };
  for (Case& c : cases) {
    auto verified = verify_lease_descriptor(lease->worker, std::move(c.descriptor));
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

TEST_F(TunDeviceTest, VerificationSeesChangesToTheDevice) {
  struct Case {
    const char* name;
    std::function<void(TunDeviceTest&, const std::string&)> change;
    HelperError error;
  };
  // A changed property of the device gives DeviceParameters; a missing installed route gives
  // CleanupUnconfirmed.
  Case cases[] = {
      {"second address", [](TunDeviceTest& t, const std::string& dev) { t.ip("addr add 10.60.0.1/24 dev " + dev); },
       HelperErrorKind::DeviceParameters},
      // Taking the link down also drops the routes through it.
      {"brought down", [](TunDeviceTest& t, const std::string& dev) { t.ip("link set " + dev + " down"); },
       HelperErrorKind::CleanupUnconfirmed},
      {"installed route deleted",
       [](TunDeviceTest& t, const std::string& dev) { t.ip("route del 10.77.0.0/16 dev " + dev + " metric 42760"); },
       HelperErrorKind::CleanupUnconfirmed},
      {"mtu changed", [](TunDeviceTest& t, const std::string& dev) { t.ip("link set " + dev + " mtu 1300"); },
       HelperErrorKind::DeviceParameters},
  };
  for (Case& c : cases) {
    auto lease = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
    ASSERT_TRUE(lease.has_value()) << c.name;
    c.change(*this, lease->receipt.name);
    auto verified = verify_lease_descriptor(lease->worker, duplicate(lease->client_descriptor));
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
    ip("link del " + lease->receipt.name);
  }
}

TEST_F(TunDeviceTest, MonitorReportsRoutesAddedOnTheInterfaceOnly) {
  ip("link set lo up");
  auto lease = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
  ASSERT_TRUE(lease.has_value());
  const std::string& name = lease->receipt.name;
  std::optional<RouteEvents> events;
  in_namespace([&] {
    // A netlink socket stays tied to the namespace it was made in, so the monitor has to be opened
    // on this thread, and before the changes, as it sees only later events.
    auto monitor = monitor_socket();
    ASSERT_TRUE(monitor.has_value());
    ip("route add 10.9.1.0/24 dev " + name);
    ip("route add 10.9.2.0/24 dev " + name);
    ip("route add 10.9.3.0/24 dev lo");
    ip("route del 10.9.1.0/24 dev " + name);
    events = read_route_events(std::move(*monitor), lease->receipt.ifindex);
  });
  ASSERT_TRUE(events.has_value());
  EXPECT_FALSE(events->incomplete);
  ASSERT_EQ(events->routes.size(), 1u);
  EXPECT_EQ(events->routes[0].destination, (Ipv4{10, 9, 2, 0}));
}

// The last close of a peer's lingering socket would hold the worker for its
// linger time, and every later request to it would time out.
TEST_F(TunDeviceTest, ALingeringForeignDescriptorDoesNotHoldUpTheWorker) {
  ip("link set lo up");
  auto lease = open_lease(overlay({10, 77, 0, 5}, {10, 77, 0, 0}, 16));
  ASSERT_TRUE(lease.has_value());
  // receiver stays open and unread until the test ends; closing it would break the connection and
  // leave nothing to linger for.
  OwnedFd receiver, lingering;
  in_namespace([&] { ASSERT_TRUE(testing::lingering_tcp_socket(receiver, lingering, 120)); });
  ASSERT_TRUE(lingering.valid());
  // The descriptor is moved, not duplicated, so the last close falls to the receiving side of this
  // call.
  auto verified = verify_lease_descriptor(lease->worker, std::move(lingering));
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), HelperError(HelperErrorKind::DeviceKind));
  auto removal = request_worker_cleanup(lease->worker);
  ASSERT_TRUE(removal.has_value()) << removal.error().text();
  EXPECT_TRUE(removal->confirmed());
}

TEST_F(TunDeviceTest, LeftoversOfAnEarlierRunAreReportedAndLeftAlone) {
  // ip tuntap makes persistent devices, which go on existing with no process holding them open.
  ip("tuntap add dev cvt00000000ab mode tun");
  ip("tuntap add dev other0 mode tun");
  ip("link set cvt00000000ab up");
  ip("link set other0 up");
  // Carries the lease's protocol and metric, unlike the route on other0, which must not be
  // reported.
  ip("route add 10.99.0.0/24 dev cvt00000000ab proto 99 metric 42760");
  ip("route add 10.98.0.0/24 dev other0");
  std::vector<std::string> reports;
  in_namespace([&] {
    auto socket = rtnetlink_socket();
    ASSERT_TRUE(socket.has_value());
    auto found = leftover_reports(*socket);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    reports = *found;
  });
  // The whole list is compared, so other0 and its route must be absent and the interface comes
  // before its route.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "interface cvt00000000ab from an earlier run is still present; it is left alone",
                         "route 10.99.0.0/24 (table 254) from an earlier run is still present; it is left alone"}));
  EXPECT_THAT(ip("-o link show"), HasSubstr("cvt00000000ab"));
}

}  // namespace
}  // namespace corvanta::helper::native
