/*
 * Converts the member list to and from JSON text, fingerprints that text, and fills a list with
 * made-up devices. The fingerprint covers the encoded bytes, so equal lists have to encode alike.
 * Simulated devices get their ids from the mesh id and their name, which lets a later run
 * recognise the ones it already holds. Nothing here touches the disk.
 */
#include "sim/mesh/membership.hpp"

#include <chrono>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "sim/mesh/identity.hpp"

namespace corvanta::sim {

using nlohmann::ordered_json;

const Member* Membership::find(std::string_view peer_id) const {
  for (const auto& m : members) {
    // Points into the vector, so adding or removing members can leave it dangling.
    if (m.peer_id == peer_id) return &m;
  }
  return nullptr;
}

Member* Membership::find(std::string_view peer_id) {
  for (auto& m : members) {
    if (m.peer_id == peer_id) return &m;
  }
  return nullptr;
}

std::string encode_membership(const Membership& membership) {
  ordered_json members = ordered_json::array();
  for (const auto& m : membership.members) {
    members.push_back({{"peer_id", m.peer_id},
                       {"name", m.name},
                       {"role", m.role},
                       {"added_by", m.added_by},
                       {"added_ms", m.added_ms},
                       {"device_type", m.device_type}});
  }
  ordered_json removed = ordered_json::array();
  for (const auto& r : membership.removed) {
    removed.push_back({{"peer_id", r.peer_id}, {"name", r.name}, {"by", r.by}, {"at_ms", r.at_ms}});
  }
  ordered_json doc = {{"format", "corvanta-sim-members"}, {"version", 1},
                      {"mesh_id", membership.mesh_id},     {"mesh_name", membership.mesh_name},
                      {"owner", membership.owner},         {"members", members},
                      {"removed", removed}};
  // ordered_json writes keys in insertion order; moving a field above changes the bytes and with
  // them the fingerprint. dump throws on text that is not valid UTF-8.
  return doc.dump(2) + "\n";
}

Expected<Membership, std::string> decode_membership(std::string_view bytes) {
  auto doc = ordered_json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != "corvanta-sim-members") {
    return fail("members.bin is not a member list of this simulator");
  }
  try {
    // at() throws on a missing key and get() on a wrong type; either one drops the partly filled
    // list and ends in the error below.
    Membership out;
    out.mesh_id = doc.at("mesh_id").get<std::string>();
    out.mesh_name = doc.at("mesh_name").get<std::string>();
    out.owner = doc.at("owner").get<std::string>();
    for (const auto& m : doc.at("members")) {
      out.members.push_back({m.at("peer_id").get<std::string>(), m.at("name").get<std::string>(),
                             m.at("role").get<std::string>(), m.at("added_by").get<std::string>(),
                             m.at("added_ms").get<std::uint64_t>(), m.at("device_type").get<std::string>()});
    }
    for (const auto& r : doc.at("removed")) {
      out.removed.push_back({r.at("peer_id").get<std::string>(), r.at("name").get<std::string>(),
                             r.at("by").get<std::string>(), r.at("at_ms").get<std::uint64_t>()});
    }
    return out;
  } catch (const ordered_json::exception&) {
    return fail("members.bin is damaged");
  }
}

std::string fingerprint_of_encoded_membership(std::string_view encoded) {
  auto digest = sha256(encoded);
  // The first 8 of the 32 digest bytes give the 16 digits.
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::string membership_fingerprint(const Membership& membership) {
  return fingerprint_of_encoded_membership(encode_membership(membership));
}

std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void add_simulated_devices(Membership& membership, std::uint64_t count) {
  static constexpr const char* kTypes[] = {"desktop", "laptop", "phone", "server", "tablet"};
  std::set<std::string> present;
  for (const Member& m : membership.members) present.insert(m.peer_id);
  membership.members.reserve(membership.members.size() + count);
  const std::uint64_t joined = wall_clock_ms() - 86400000ULL;
  for (std::uint64_t i = 1; i <= count; ++i) {
    std::string name = "Device " + std::to_string(i);
    std::string id = simulated_peer_id(membership.mesh_id + "/" + name);
    // A device already held is skipped and its number not replaced: asking for 3 with Device 2
    // present adds Devices 1 and 3.
    if (!present.insert(id).second) continue;
    // The count starts at 1, so Device 1 is a laptop and Device 5 wraps round to desktop.
    membership.members.push_back({std::move(id), std::move(name), "member", membership.owner, joined, kTypes[i % 5]});
  }
}

Membership demo_membership(const std::string& own_peer_id, const std::string& own_name, const std::string& mesh_id,
                           const std::string& mesh_name, bool self_owner) {
  struct Device {
    const char* name;
    const char* type;
  };
  static constexpr Device kDevices[] = {
      {"Atlas Workstation", "desktop"}, {"Birch Laptop", "laptop"}, {"Cedar Phone", "phone"}, {"Dune Server", "server"}};
  std::uint64_t now = wall_clock_ms();
  Membership m;
  m.mesh_id = mesh_id;
  m.mesh_name = mesh_name;
  std::string first = simulated_peer_id(mesh_id + "/" + kDevices[0].name);
  m.owner = self_owner ? own_peer_id : first;
  // The owner comes first, dated 30 days back. It is this device or Atlas Workstation, and in the
  // second case the loop below starts at 1 so that Atlas is not added twice.
  m.members.push_back({self_owner ? own_peer_id : first, self_owner ? own_name : kDevices[0].name, "owner", "",
                       now - 86400000ULL * 30, self_owner ? "desktop" : kDevices[0].type});
  std::string owner = m.owner;
  for (std::size_t i = self_owner ? 0 : 1; i < std::size(kDevices); ++i) {
    // Index 1, Birch Laptop, is the admin whoever owns the mesh.
    std::string role = i == 1 ? "admin" : "member";
    // Dates run from 20 days ago for index 0 to 17 for index 3; an index above 20 would make the
    // unsigned subtraction wrap.
    m.members.push_back({simulated_peer_id(mesh_id + "/" + kDevices[i].name), kDevices[i].name, role, owner,
                         now - 86400000ULL * (20 - i), kDevices[i].type});
  }
  // Joined just now and listed last, which makes five members in either case.
  if (!self_owner) m.members.push_back({own_peer_id, own_name, "member", owner, now, "desktop"});
  return m;
}

}  // namespace corvanta::sim
