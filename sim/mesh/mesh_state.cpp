/*
 * Works out what the simulated mesh shows: peer activity from the uptime, overlay addresses from
 * peer ids, and the cached encoding and fingerprint of the member list. Activity and addresses
 * depend only on their arguments, so nothing is stored for them. In the code here the two caches
 * are emptied only by save_membership, so a change to the list has to be followed by a save before
 * either is read again.
 */
#include "sim/mesh/mesh_state.hpp"

#include <cstdio>

#include "core/base/error.hpp"
#include "sim/mesh/identity.hpp"
#include "sim/mesh/state_db.hpp"

namespace corvanta::sim {

PeerActivity simulate_peer(std::size_t index, std::uint64_t uptime_ms) {
  std::uint64_t s = uptime_ms / 1000;
  PeerActivity a;
  switch (index % 4) {
    case 0:  // always there, direct
      a.online = true;
      a.link = "direct";
      a.rtt_ms = 12 + static_cast<std::uint32_t>(s % 5);
      break;
    case 1:  // always there, through a relay
      a.online = true;
      a.link = "relayed";
      a.rtt_ms = 80 + static_cast<std::uint32_t>((s * 7) % 20);
      break;
    case 2:  // on the local network for 40 s of every minute
      a.online = s % 60 < 40;
      a.link = a.online ? "lan" : "none";
      if (a.online) a.rtt_ms = 2;
      break;
    default:  // joins after 15 s, stays 45 s, gone for 30 s
      a.online = s % 90 >= 15 && s % 90 < 60;
      a.link = a.online ? "direct" : "none";
      if (a.online) a.rtt_ms = 35;
      break;
  }
  if (a.online) {
    // Totals follow the whole uptime: index 1 after 10 s shows 22,000 bytes in and 12,000 out.
    a.in_bytes = s * (1500 + 700 * index);
    a.out_bytes = s * (900 + 300 * index);
  }
  return a;
}

std::string overlay_ip_for(const std::string& cidr, const std::string& peer_id) {
  unsigned a, b, c, d, prefix;
  char tail;
  // The final %c matches only when text follows the prefix, which makes the count 6 and refuses
  // it. Prefixes from 8 to 30 leave at least two hosts, so the modulo below is never by zero.
  if (std::sscanf(cidr.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &prefix, &tail) != 5 || a > 255 || b > 255 ||
      c > 255 || d > 255 || prefix < 8 || prefix > 30) {
    return "";
  }
  std::uint32_t network = (a << 24) | (b << 16) | (c << 8) | d;
  std::uint32_t mask = prefix == 0 ? 0 : ~0u << (32 - prefix);
  std::uint32_t hosts = (~mask) - 1;  // usable host numbers 1 .. hosts
  auto digest = sha256(peer_id);
  std::uint32_t h = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                    (std::uint32_t(digest[2]) << 8) | digest[3];
  // Adding 1 to a remainder below hosts skips the network address and stays under the broadcast
  // address: a /24 gives 1 to 254.
  std::uint32_t ip = (network & mask) | (1 + h % hosts);
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

std::uint64_t MeshState::uptime_ms() const {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - started).count());
}

std::string MeshState::own_role() const {
  if (const Member* m = membership.find(peer_id)) return m->role;
  return "member";
}

const std::string& MeshState::encoded_membership() {
  // Empty means not yet computed; the encoding itself is never empty.
  if (encoded_membership_.empty()) encoded_membership_ = encode_membership(membership);
  return encoded_membership_;
}

const std::string& MeshState::members_fingerprint() {
  if (members_fingerprint_.empty()) members_fingerprint_ = fingerprint_of_encoded_membership(encoded_membership());
  return members_fingerprint_;
}

Expected<void, std::string> MeshState::save_membership() {
  encoded_membership_.clear();
  members_fingerprint_.clear();
  auto previous = read_small_file(paths.members, 4 << 20);
  // The old list goes to the backup before the new one replaces it; a read that failed or brought
  // no content leaves the backup alone.
  if (previous && *previous) TRY(write_private_atomic(paths.members_backup, **previous));
  TRY(write_private_atomic(paths.members, encoded_membership()));
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& m : membership.members) {
    if (m.peer_id != peer_id) names.emplace_back(m.peer_id, m.name);
  }
  return write_peer_names(paths.state_db, names);
}

}  // namespace corvanta::sim
