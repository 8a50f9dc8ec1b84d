/*
 * Reads what the kernel says about a TUN descriptor and accepts it only if it is the interface
 * described by a lease's receipt. describe_tun_descriptor gathers the facts from ioctls on the
 * descriptor and from link and address dumps on the record's netlink socket. verify_descriptor
 * first checks the worker's namespace and installed route, then compares the tested descriptor
 * with the record's own. finish_verification describes it once more and holds the facts against
 * the receipt before handing out a VerifiedDevice.
 */
#include "src/helper/native/descriptor_check.hpp"

#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/magic.h>
#include <linux/nsfs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "src/helper/native/device_removal.hpp"
#include "src/helper/identity/process_identity.hpp"
#include "src/helper/native/foreign_close.hpp"
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::native {
namespace {

constexpr unsigned long kTunGetDevNetns = 0x54e3;
constexpr unsigned long kTunGetIff = 0x800454d2;

struct LinkFacts {
  uint32_t index = 0;
  bool up = false;
  uint32_t mtu = 0;
  std::vector<Attribute> tun_data;  // IFLA_INFO_DATA, read after the addresses
};

NativeResult<std::vector<Attribute>> nested(const Attribute& attribute) { return parse_attributes(attribute.value); }

// A missing or wrongly sized attribute is an error rather than a default, so an absent flag cannot
// pass for a cleared one.
NativeResult<uint8_t> one_byte(const std::vector<Attribute>& attributes, uint16_t type) {
  const Attribute* attribute = find_attribute(attributes, type);
  if (!attribute || attribute->value.size() != 1) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return attribute->value[0];
}

// Step through the link dump: find the interface by name and read its
// link-level facts.
NativeResult<LinkFacts> link_facts(RtnetlinkSocket& socket, const std::string& name) {
  // The kernel sends the name with its terminating zero, so "tun0" has to be compared as five
  // bytes.
  Bytes wanted(name.begin(), name.end());
  wanted.push_back(0);
  std::optional<std::pair<ifinfomsg, std::vector<Attribute>>> match;
  for (const Bytes& link : TRY(dump_links(socket))) {
    if (link.size() < sizeof(ifinfomsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    auto attributes = TRY(parse_attributes(std::span(link).subspan(sizeof(ifinfomsg))));
    const Attribute* link_name = find_attribute(attributes, IFLA_IFNAME);
    if (!link_name || link_name->value.empty() || link_name->value.back() != 0)
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    // The first match is kept, but the loop goes on, so a malformed message later in the dump
    // still fails the call.
    if (link_name->value == wanted && !match) {
      ifinfomsg header;
      std::memcpy(&header, link.data(), sizeof header);
      match.emplace(header, std::move(attributes));
    }
  }
  // From here on the error kinds differ in meaning: CleanupUnconfirmed says the answer was missing
  // or malformed, DeviceKind says it was readable but describes another sort of device.
  if (!match) return native_fail(HelperErrorKind::InterfaceName);
  const auto& [header, attributes] = *match;
  LinkFacts facts;
  facts.index = static_cast<uint32_t>(header.ifi_index);
  facts.up = (header.ifi_flags & IFF_UP) != 0;
  const Attribute* mtu = find_attribute(attributes, IFLA_MTU);
  if (!mtu || mtu->value.size() < 4) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  facts.mtu = read_u32(mtu->value, 0);
  const Attribute* link_info = find_attribute(attributes, IFLA_LINKINFO);
  if (!link_info) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  auto info = TRY(nested(*link_info));
  const Attribute* kind = find_attribute(info, IFLA_INFO_KIND);
  if (!kind) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  if (kind->value != Bytes{'t', 'u', 'n', 0}) return native_fail(HelperErrorKind::DeviceKind);
  const Attribute* data = find_attribute(info, IFLA_INFO_DATA);
  if (!data) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  auto tun = TRY(nested(*data));
  // Type 1 is IFF_TUN; a TAP device reports 2 and is refused.
  if (TRY(one_byte(tun, IFLA_TUN_TYPE)) != 1) return native_fail(HelperErrorKind::DeviceKind);
  if (TRY(one_byte(tun, IFLA_TUN_MULTI_QUEUE)) != 0) return native_fail(HelperErrorKind::DeviceKind);
  facts.tun_data = std::move(tun);
  return facts;
}

}  // namespace


// The order matters: the descriptor must prove to be a TUN device before the TUN ioctls mean
// anything, and its namespace must match before its name is looked up through the socket.
NativeResult<DescriptorFacts> describe_tun_descriptor(const DescriptorExpectations& expectations, int descriptor) {
  struct stat info {};
  // Character device 10:200 is /dev/net/tun. Other drivers may give the same ioctl numbers another
  // meaning, so this comes first.
  if (fstat(descriptor, &info) != 0 || !S_ISCHR(info.st_mode) || major(info.st_rdev) != 10 ||
      minor(info.st_rdev) != 200)
    return native_fail(HelperErrorKind::DeviceKind);

  // On success the ioctl returns a new descriptor, which OwnedFd closes on each path out; -1
  // leaves it invalid.
  OwnedFd device_netns(ioctl(descriptor, kTunGetDevNetns));
  if (!device_netns.valid()) return native_fail(HelperErrorKind::NetworkNamespace);
  DescriptorFacts facts;
  facts.network_namespace = TRY(identity::check_netns_fd(device_netns.get()));
  device_netns.reset();

  ifreq request{};
  static_assert(sizeof request == 40);
  if (ioctl(descriptor, kTunGetIff, &request) != 0) return native_fail(HelperErrorKind::DeviceKind);
  const char* raw_name = request.ifr_name;
  size_t name_length = strnlen(raw_name, IFNAMSIZ);
  // strnlen returns IFNAMSIZ when it finds no terminator, so the name would have no known end.
  if (name_length == IFNAMSIZ) return native_fail(HelperErrorKind::InterfaceName);
  // The identifier rule admits only ASCII, so it also settles UTF-8.
  facts.name = TRY(protocol::interface_name(std::string_view(raw_name, name_length)));
  facts.tun_flags = static_cast<uint16_t>(request.ifr_flags);

  // Names and indexes are unique only within one namespace. Without this check, the dumps below
  // could describe a different interface with the same name.
  if (facts.network_namespace != expectations.network_namespace) return native_fail(HelperErrorKind::NetworkNamespace);

  RtnetlinkSocket& socket = *expectations.socket;
  LinkFacts link = TRY(link_facts(socket, facts.name));
  facts.index = link.index;
  facts.up = link.up;

  std::optional<std::pair<Ipv4, uint8_t>> address;  // the address as set, and its prefix length
  size_t count = 0;
  for (const Bytes& message : TRY(dump_addresses(socket))) {
    if (message.size() < sizeof(ifaddrmsg)) return native_fail(HelperErrorKind::CleanupUnconfirmed);
    ifaddrmsg header;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.ifa_index != link.index) continue;
    auto attributes = TRY(parse_attributes(std::span(message).subspan(sizeof(ifaddrmsg))));
    const Attribute* local = find_attribute(attributes, IFA_LOCAL);
    // An address on this interface that is not four bytes long fails the whole call instead of
    // being skipped.
    if (!local || local->value.size() != 4 || header.ifa_prefixlen > 32)
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    ++count;
    address = {Ipv4{local->value[0], local->value[1], local->value[2], local->value[3]}, header.ifa_prefixlen};
  }
  // Exactly one address is required. This also guarantees that the optional read below is set, and
  // that no earlier address was overwritten.
  if (count != 1) return native_fail(HelperErrorKind::DeviceParameters);

  facts.vnet_header = TRY(one_byte(link.tun_data, IFLA_TUN_VNET_HDR)) != 0;
  facts.persistent = TRY(one_byte(link.tun_data, IFLA_TUN_PERSIST)) != 0;

  facts.address = address->first;
  facts.prefix = address->second;
  const Ipv4Subnet expected = expectations.params.subnet();
  bool in_expected_network = expected.prefix == 0 || expected.contains(facts.address);
  facts.network = (facts.prefix == expected.prefix && in_expected_network) ? expected.network : facts.address;
  // Checked before narrowing: 65536 would otherwise become 0.
  if (link.mtu > 65535) return native_fail(HelperErrorKind::DeviceParameters);
  facts.mtu = static_cast<uint16_t>(link.mtu);
  return facts;
}

bool facts_match_params(const DescriptorFacts& facts, const ValidatedTunParams& params) {
  return facts.mtu == params.mtu && facts.address == params.ip && facts.prefix == params.prefix &&
         facts.network == params.subnet().network;
}

// The result points at the record's socket, so the record must outlive it and stay in place.
NativeResult<DescriptorExpectations> expectations_of(DeviceRecord& record) {
  return DescriptorExpectations{&record.socket, record.receipt.network_namespace, TRY(validated_params(record.receipt))};
}

// Takes ownership of the descriptor. The guard holds a reference to the parameter, so moving the
// descriptor on at the end leaves it nothing to close, and finish_verification's own guard takes
// over.
NativeResult<VerifiedDevice> verify_descriptor(DeviceRecord& record, OwnedFd descriptor) {
  CloseLaterOnExit refused(descriptor);  // a peer's descriptor must not hold up the worker
  auto worker_namespace = identity::check_netns_fd(record.netns.get());
  if (!worker_namespace || *worker_namespace != record.receipt.network_namespace)
    return native_fail(HelperErrorKind::NetworkNamespace);
  if (TRY(installed_route_state(record)) != InstalledRouteState::Intact)
    return native_fail(HelperErrorKind::CleanupUnconfirmed);
  DescriptorExpectations expectations = TRY(expectations_of(record));
  // Both descriptions use the same expectations and are compared field by field, so a change to
  // the interface between the two reads also ends in a refusal.
  DescriptorFacts own = TRY(describe_tun_descriptor(expectations, record.tun.get()));
  DescriptorFacts tested = TRY(describe_tun_descriptor(expectations, descriptor.get()));
  if (own != tested) return native_fail(HelperErrorKind::DeviceParameters);
  return finish_verification(std::move(descriptor), record.receipt, expectations);
}

NativeResult<VerifiedDevice> finish_verification(OwnedFd descriptor, DeviceReceipt receipt,
                                                 const DescriptorExpectations& expectations) {
  CloseLaterOnExit refused(descriptor);
  // Zero marks a namespace that was not filled in; two unset values must not count as a match.
  if (receipt.network_namespace.device == 0 || receipt.network_namespace.inode == 0)
    return native_fail(HelperErrorKind::NetworkNamespace);
  DescriptorFacts facts = TRY(describe_tun_descriptor(expectations, descriptor.get()));
  if (facts.network_namespace != receipt.network_namespace) return native_fail(HelperErrorKind::NetworkNamespace);
  // The flags must be equal, not merely include the wanted bits: 0x5001, with IFF_VNET_HDR added,
  // is refused.
  if (facts.tun_flags != kTunFlags || facts.vnet_header) return native_fail(HelperErrorKind::DeviceKind);
  if (facts.persistent || !facts.up) return native_fail(HelperErrorKind::DeviceKind);
  if (facts.index == 0 || facts.index != receipt.ifindex || facts.name != receipt.name)
    return native_fail(HelperErrorKind::InterfaceName);
  // The parameters come from the receipt, not from the expectations, so the receipt that is
  // returned is itself what the facts were checked against.
  ValidatedTunParams params = TRY(validated_params(receipt));
  if (!facts_match_params(facts, params)) return native_fail(HelperErrorKind::DeviceParameters);
  return VerifiedDevice{std::move(receipt), std::move(descriptor)};
}

}  // namespace corvanta::helper::native
