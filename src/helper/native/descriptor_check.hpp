#pragma once
// Proof that a TUN descriptor belongs to exactly the interface a lease made:
// the descriptor's facts as the kernel reports them, compared with the
// worker's own descriptor and with the lease's receipt.

#include <cstdint>
#include <string>

#include "src/helper/native/ipv4_net.hpp"
#include "src/helper/native/native_error.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "src/helper/native/scoped_fd.hpp"
#include "src/helper/native/tun_device.hpp"

namespace corvanta::helper::native {

inline constexpr uint16_t kTunFlags = 0x1001;  // IFF_TUN | IFF_NO_PI

// The (device, inode) of a network-namespace descriptor, or NetworkNamespace
// when it is not one.
NativeResult<NamespaceId> network_namespace_of(int fd);

struct DescriptorExpectations {
  RtnetlinkSocket* socket = nullptr;
  NamespaceId network_namespace;
  TunConfig config;
};

struct DescriptorFacts {
  std::string name;
  NamespaceId network_namespace;
  uint32_t index = 0;
  Ipv4 address{};
  uint16_t mtu = 0;
  Ipv4 network{};
  uint8_t prefix = 0;
  uint16_t tun_flags = 0;
  bool vnet_header = false;
  bool persistent = false;
  bool up = false;
  friend bool operator==(const DescriptorFacts&, const DescriptorFacts&) = default;
};

struct VerifiedDevice {
  TunReceipt receipt;
  ScopedFd descriptor;
};

// Borrows the descriptor.
NativeResult<DescriptorFacts> describe_tun_descriptor(const DescriptorExpectations& expectations, int descriptor);

// Whether the facts match the configuration the device was made with.
bool facts_match_config(const DescriptorFacts& facts, const TunConfig& config);

DescriptorExpectations expectations_of(DeviceRecord& record);

// The descriptor under test is closed on every error.
NativeResult<VerifiedDevice> verify_descriptor(DeviceRecord& record, ScopedFd descriptor);
NativeResult<VerifiedDevice> finish_verification(ScopedFd descriptor, TunReceipt receipt,
                                                 const DescriptorExpectations& expectations);

}  // namespace corvanta::helper::native
