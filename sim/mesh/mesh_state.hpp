#pragma once
// The live state of one simulated mesh instance served by `mesh start`.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/base/expected.hpp"
#include "sim/mesh/membership.hpp"
#include "sim/mesh/sim_files.hpp"

namespace corvanta::sim {

inline constexpr std::uint32_t kControlProtocolVersion = 5;
inline constexpr const char* kDefaultRendezvous = "corvanta://rendezvous.corvanta-sim.invalid";
inline constexpr const char* kDefaultOverlayCidr = "10.77.0.0/16";

// What the simulation shows of one peer at a moment of the daemon's uptime.
struct PeerActivity {
  bool online = false;
  std::string link;  // "direct", "lan", "relayed" or "none"
  std::optional<std::uint32_t> rtt_ms;
  std::uint64_t in_bytes = 0;
  std::uint64_t out_bytes = 0;
};

// Devices come and go on fixed cycles so that pages see peers joining and
// leaving: the schedule depends only on the device's place and the uptime.
PeerActivity simulate_peer(std::size_t index, std::uint64_t uptime_ms);

// The overlay address of a peer: a host of `cidr` chosen from its id; never
// the network or broadcast address. Empty when the cidr does not read.
std::string overlay_ip_for(const std::string& cidr, const std::string& peer_id);

struct MeshState {
  std::string instance;
  InstancePaths paths;
  std::string peer_id;
  std::string display_name;
  std::vector<std::string> rendezvous_endpoints;
  std::string overlay_cidr = kDefaultOverlayCidr;
  unsigned mtu = 1400;
  std::string link_mode = "auto";
  std::map<std::string, std::string> access;  // shell, desktop, files, files_write, ports
  Membership membership;
  std::set<std::string> forgotten;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool tun = false;
  std::string tun_error;
  std::uint32_t protocol_version = kControlProtocolVersion;
  // The desktop_host object of the status (JSON text); see hosted_desktop.hpp.
  std::string desktop_host;

  std::uint64_t uptime_ms() const;
  std::string own_role() const;
  std::string overlay_ip() const { return overlay_ip_for(overlay_cidr, peer_id); }

  // members.bin (the previous copy kept as members.bin.backup) and state.db.
  // Every change of `membership` is saved, so the saved encoding also serves
  // the replies that report its size and fingerprint.
  Expected<void, std::string> save_membership();
  // The encoding last saved (made now when nothing was saved yet) and its fingerprint.
  const std::string& encoded_membership();
  const std::string& members_fingerprint();

 private:
  std::string encoded_membership_;
  std::string members_fingerprint_;
};

}  // namespace corvanta::sim
