#pragma once
// The member list the stand-in daemon keeps in members.bin (its own JSON
// format; the application only tests that the file exists) and the demo mesh.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::sim {

struct Member {
  std::string peer_id;
  std::string name;
  std::string role;         // "owner", "admin" or "member"
  std::string added_by;
  std::uint64_t added_ms = 0;
  std::string device_type;  // "desktop", "laptop", "phone", "server", "tablet"
};

struct RemovedMember {
  std::string peer_id;
  std::string name;
  std::string by;
  std::uint64_t at_ms = 0;
};

struct Membership {
  std::string mesh_id;
  std::string mesh_name;
  std::string owner;  // peer id of the owner
  std::vector<Member> members;
  std::vector<RemovedMember> removed;

  const Member* find(std::string_view peer_id) const;
  Member* find(std::string_view peer_id);
};

std::string encode_membership(const Membership& membership);
Expected<Membership, std::string> decode_membership(std::string_view bytes);

// Short fingerprint of the member list: 16 hex digits of its SHA-256.
std::string membership_fingerprint(const Membership& membership);
// The same from the list's encoding.
std::string fingerprint_of_encoded_membership(std::string_view encoded);

std::uint64_t wall_clock_ms();

// Adds simulated members "Device 1" to "Device <count>" that the list does not
// hold yet, so that a restarted daemon keeps one set of them.
void add_simulated_devices(Membership& membership, std::uint64_t count);

// A mesh with this device and four simulated devices. When `self_owner` is
// false a simulated device owns the mesh and invited this one.
Membership demo_membership(const std::string& own_peer_id, const std::string& own_name, const std::string& mesh_id,
                           const std::string& mesh_name, bool self_owner);

}  // namespace corvanta::sim
