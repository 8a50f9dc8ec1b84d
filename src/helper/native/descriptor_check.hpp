#pragma once
// Proof that a TUN descriptor belongs to exactly the interface a lease made:
// the descriptor's facts as the kernel reports them, compared with the
// worker's own descriptor and with the lease's receipt.

#include <cstdint>
#include <string>

#include "src/helper/native/native_result.hpp"
#include "src/helper/native/route_netlink.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/native/tun_device.hpp"

namespace corvanta::helper::native {

inline constexpr uint16_t kTunFlags = 0x1001;  // IFF_TUN | IFF_NO_PI

struct DescriptorExpectations {
  RtnetlinkSocket* socket = nullptr;
  NetworkNamespace network_namespace;
  ValidatedTunParams params;
};

struct DescriptorFacts {
  std::string name;
  NetworkNamespace network_namespace;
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
  DeviceReceipt receipt;
  OwnedFd descriptor;
};

// Borrows the descriptor.
NativeResult<DescriptorFacts> describe_tun_descriptor(const DescriptorExpectations& expectations, int descriptor);

// Whether the facts match the parameters the device was made with.
bool facts_match_params(const DescriptorFacts& facts, const ValidatedTunParams& params);

// What the record's descriptor is measured against; validates its parameters again.
NativeResult<DescriptorExpectations> expectations_of(DeviceRecord& record);

// The descriptor under test is closed on every error.
NativeResult<VerifiedDevice> verify_descriptor(DeviceRecord& record, OwnedFd descriptor);
NativeResult<VerifiedDevice> finish_verification(OwnedFd descriptor, DeviceReceipt receipt,
                                                 const DescriptorExpectations& expectations);

}  // namespace corvanta::helper::native
