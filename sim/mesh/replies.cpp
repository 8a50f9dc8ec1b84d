/*
 * Turns one request line into one reply line. answer_request parses the JSON, requires a hello
 * first, then either runs a handler that reads or changes the MeshState, or fills RequestOutcome
 * for work the caller must carry on, such as an invite or a desktop stream. Handlers refuse by
 * throwing BadRequest, which answer_request turns into an error line. A peer's simulated behaviour
 * depends on its place among the members with this device left out, so the functions that call
 * simulate_peer must count places alike. The remaining functions build invite lines, links and
 * test lines.
 */
#include "sim/mesh/replies.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/hex.hpp"
#include "sim/mesh/hosted_desktop.hpp"
#include "sim/mesh/identity.hpp"

namespace corvanta::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::set<std::string> kLevels = {"off", "owner", "admin", "member"};
const std::set<std::string> kAccessKeys = {"shell", "desktop", "files", "files_write", "ports"};

// An indent of -1 keeps the reply on one line, and line breaks inside strings are escaped, so a
// reply never spans two lines. The replace handler puts U+FFFD for invalid UTF-8, where the
// default handler would throw. No line feed is added here.
std::string line_of(const ordered_json& reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); }

// A request whose parameters did not read; its text goes back in an error reply.
struct BadRequest {
  std::string message;
};

// The parser stores 60 as number_unsigned, -60 as number_integer and 60.0 as a float, so asking
// for number_unsigned accepts only the first. The result refers into `request` and must not
// outlive it.
const json& param(const json& request, const char* key, json::value_t type, const char* type_name) {
  auto it = request.find(key);
  if (it == request.end()) throw BadRequest{std::string("invalid request: missing '") + key + "'"};
  bool ok = it->type() == type || (type == json::value_t::number_unsigned && it->is_number_unsigned());
  if (!ok) throw BadRequest{std::string("invalid request: '") + key + "' must be " + type_name};
  return *it;
}

std::string text_param(const json& r, const char* key) {
  return param(r, key, json::value_t::string, "a string").get<std::string>();
}
bool bool_param(const json& r, const char* key) {
  return param(r, key, json::value_t::boolean, "a boolean").get<bool>();
}

bool can_manage(const MeshState& s) { return s.own_role() == "owner" || s.own_role() == "admin"; }

std::string level(const MeshState& s, const std::string& key) {
  // A category that was never set reads as "off". The look-up uses find because operator[] would
  // insert an entry and does not compile on a const map.
  auto it = s.access.find(key);
  return it == s.access.end() ? "off" : it->second;
}

ordered_json access_map(const MeshState& s) {
  ordered_json out = ordered_json::object();
  // The names are listed here rather than taken from s.access, so the reply holds all five, in
  // this order, even when the map is empty.
  for (const char* key : {"desktop", "files", "files_write", "ports", "shell"}) out[key] = level(s, key);
  return out;
}

// The state is not const because asking for the fingerprint may first have to make the encoding.
// overlay_ip and tun_error are left out when empty, while rendezvous is sent as an empty string
// when there are no endpoints.
ordered_json status_reply(MeshState& s) {
  ordered_json r;
  r["kind"] = "status";
  r["peer_id"] = s.peer_id;
  r["display_name"] = s.display_name;
  r["mesh_id"] = s.membership.mesh_id;
  r["role"] = s.own_role();
  r["rendezvous"] = s.rendezvous_endpoints.empty() ? std::string() : s.rendezvous_endpoints.front();
  r["rendezvous_endpoints"] = s.rendezvous_endpoints;
  if (std::string ip = s.overlay_ip(); !ip.empty()) r["overlay_ip"] = ip;
  r["connected"] = true;
  r["uptime_ms"] = s.uptime_ms();
  r["link_mode"] = s.link_mode;
  r["privileged"] = false;
  r["tun"] = s.tun;
  r["tun_starting"] = false;
  if (!s.tun_error.empty()) r["tun_error"] = s.tun_error;
  r["elevated"] = false;
  r["always_admin"] = false;
  r["shell"] = level(s, "shell") != "off";
  r["files"] = level(s, "files") != "off";
  r["nfs"] = false;
  r["desktop"] = level(s, "desktop") != "off";
  r["desktop_control"] = false;
  r["desktop_hosting"] = false;
  r["desktop_screen_recording"] = false;
  r["desktop_accessibility"] = false;
  r["desktop_viewer"] = true;
  r["desktop_virtual_display"] = "off";
  r["desktop_live"] = false;
  r["web_services"] = ordered_json::array();
  r["port_access"] = ordered_json::array();
  r["all_ports_access"] = level(s, "ports");
  r["access"] = access_map(s);
  r["preferred_relays"] = ordered_json::object();
  r["members_fp"] = s.members_fingerprint();
  add_hosted_desktop(r, s);
  return r;
}

// Every other simulated device shares its desktop with members.
std::string peer_desktop_level(std::size_t place) { return place % 2 == 0 ? "member" : "off"; }

ordered_json peer_list_reply(const MeshState& s) {
  ordered_json peers = ordered_json::array();
  // Read once, so that all rows show the same moment.
  std::uint64_t uptime = s.uptime_ms();
  std::size_t index = 0;
  for (const auto& m : s.membership.members) {
    if (m.peer_id == s.peer_id) continue;
    // The place is taken before the forgotten check, so forgetting a peer does not shift the
    // others. With A, B and C at places 0, 1 and 2, forgetting A leaves B at 1 with its desktop
    // "off" and C at 2 with "member"; counting after the check would swap them.
    std::size_t place = index++;
    if (s.forgotten.contains(m.peer_id)) continue;
    PeerActivity a = simulate_peer(place, uptime);
    ordered_json p;
    p["peer_id"] = m.peer_id;
    p["display_name"] = m.name;
    if (std::string ip = overlay_ip_for(s.overlay_cidr, m.peer_id); !ip.empty()) p["overlay_ip"] = ip;
    p["online"] = a.online;
    p["link"] = a.link;
    if (a.rtt_ms) p["rtt_ms"] = *a.rtt_ms;
    p["in_bytes"] = a.in_bytes;
    p["out_bytes"] = a.out_bytes;
    p["device_type"] = m.device_type;
    p["role"] = m.role;
    if (!m.added_by.empty()) p["added_by"] = m.added_by;
    p["access"] = {{"desktop", peer_desktop_level(place)}, {"files", "member"}, {"shell", "owner"}};
    peers.push_back(std::move(p));
  }
  return {{"kind", "peer_list"}, {"peers", peers}, {"rendezvous_live", true}};
}

// This device counts as online without a simulation. Others are found by the place peer_list_reply
// gives them, forgotten ones included, and an id that is not in the list reads as offline.
bool member_online(const MeshState& s, const std::string& peer_id) {
  if (peer_id == s.peer_id) return true;
  std::size_t index = 0;
  for (const auto& m : s.membership.members) {
    if (m.peer_id == s.peer_id) continue;
    if (m.peer_id == peer_id) return simulate_peer(index, s.uptime_ms()).online;
    ++index;
  }
  return false;
}

ordered_json members_reply(MeshState& s) {
  ordered_json rows = ordered_json::array();
  const std::uint64_t uptime = s.uptime_ms();
  std::size_t place = 0;  // as member_online counts, without a search per member
  for (const auto& m : s.membership.members) {
    // The || stops early for this device, so place++ runs only for the others. In the list A,
    // self, B, the peer A gets place 0 and B gets 1.
    const bool online = m.peer_id == s.peer_id || simulate_peer(place++, uptime).online;
    ordered_json granted = ordered_json::array();
    // Only the owner can pass member_role, so an admin's grant is put down to the owner.
    if (m.role == "admin") granted.push_back(s.membership.owner);
    ordered_json adders = ordered_json::array();
    if (!m.added_by.empty()) adders.push_back(m.added_by);
    rows.push_back({{"peer_id", m.peer_id},
                    {"name", m.name},
                    {"role", m.role},
                    {"added_by", m.added_by},
                    {"added_ms", m.added_ms},
                    {"online", online},
                    {"synced", true},
                    {"granted_by", granted},
                    {"adders", adders}});
  }
  ordered_json removed = ordered_json::array();
  for (const auto& r : s.membership.removed) {
    removed.push_back({{"peer_id", r.peer_id}, {"name", r.name}, {"by", r.by}, {"at_ms", r.at_ms}});
  }
  // The size and members_fp describe the last saved encoding, while the rows come from the live
  // list. A change that skipped save would show in the rows but not in these two.
  const std::size_t encoded_size = s.encoded_membership().size();
  return {{"kind", "members"},
          {"mesh_id", s.membership.mesh_id},
          {"mesh_name", s.membership.mesh_name},
          {"owner", s.membership.owner},
          {"own_role", s.own_role()},
          {"members", rows},
          {"removed", removed},
          {"members_fp", s.members_fingerprint()},
          {"synced_with_rendezvous", true},
          {"entries", s.membership.members.size()},
          {"bytes", encoded_size},
          {"limit_bytes", 262144}};
}

ordered_json access_reply(const MeshState& s) {
  return {{"kind", "access"}, {"access", access_map(s)}, {"restart_required", false}};
}

ordered_json set_access(MeshState& s, const json& request) {
  const json& access = param(request, "access", json::value_t::object, "an object");
  // A first pass checks every entry and a second one stores them, so {"shell": "admin", "files":
  // "everyone"} is refused with shell unchanged. Categories the request does not name keep their
  // level.
  for (const auto& [key, value] : access.items()) {
    if (!kAccessKeys.contains(key)) throw BadRequest{"unknown access category '" + key + "'"};
    if (!value.is_string() || !kLevels.contains(value.get<std::string>())) {
      throw BadRequest{"invalid access level for '" + key + "'"};
    }
  }
  for (const auto& [key, value] : access.items()) s.access[key] = value.get<std::string>();
  return access_reply(s);
}

// Call after each change to the membership; a failed write becomes an error reply through
// BadRequest.
void save(MeshState& s) {
  if (auto saved = s.save_membership(); !saved) throw BadRequest{"could not save the member list: " + saved.error()};
}

// The parameters are read before the role is checked, so a malformed request is reported as such
// even to a plain member. Duplicates are found by the id made from pubkey, not by name, so two
// devices may share a name. An empty name is allowed, and the message then shows the id.
ordered_json member_add(MeshState& s, const json& r) {
  std::string pubkey = text_param(r, "pubkey");
  std::string name = text_param(r, "name");
  if (!can_manage(s)) throw BadRequest{"Only owners and admins can add members."};
  if (pubkey.empty()) throw BadRequest{"invalid request: empty 'pubkey'"};
  std::string id = simulated_peer_id(pubkey);
  if (s.membership.find(id) != nullptr) throw BadRequest{"That device is already a member."};
  s.membership.members.push_back({id, name, "member", s.peer_id, wall_clock_ms(), "desktop"});
  save(s);
  return {{"kind", "ok"}, {"message", "Added " + (name.empty() ? id : name) + "."}};
}

// Walks depth first, so a device's row is followed at once by those it added. If X added A and B,
// and A added C, a walk from X gives A at depth 1, C at 2, B at 1. `seen` must already hold the
// starting id: it ends the recursion when added_by links form a loop, such as A added by B and B
// by A.
void collect_added(const MeshState& s, const std::string& adder, std::uint32_t depth, ordered_json& rows,
                   std::set<std::string>& seen) {
  for (const auto& m : s.membership.members) {
    if (m.added_by != adder || seen.contains(m.peer_id)) continue;
    seen.insert(m.peer_id);
    bool removable = m.role != "owner" && m.peer_id != s.peer_id;
    ordered_json row = {{"peer_id", m.peer_id}, {"name", m.name},   {"role", m.role},          {"added_by", m.added_by},
                        {"depth", depth},       {"online", member_online(s, m.peer_id)}, {"removable", removable}};
    if (!removable) row["reason"] = m.role == "owner" ? "owner" : "self";
    rows.push_back(std::move(row));
    collect_added(s, m.peer_id, depth + 1, rows, seen);
  }
}

ordered_json member_remove_preview(MeshState& s, const json& r) {
  std::string id = text_param(r, "peer_id");
  const Member* target = s.membership.find(id);
  if (target == nullptr) throw BadRequest{"No member has the id " + id + "."};
  ordered_json rows = ordered_json::array();
  bool removable = can_manage(s) && target->role != "owner" && target->peer_id != s.peer_id;
  ordered_json row = {{"peer_id", target->peer_id},
                      {"name", target->name},
                      {"role", target->role},
                      {"added_by", target->added_by},
                      {"depth", 0},
                      {"online", member_online(s, target->peer_id)},
                      {"removable", removable}};
  if (!removable) {
    // The first reason that applies wins. A plain member asking about the owner gets
    // "not_permitted", and an owner asking about itself gets "owner" rather than "self".
    row["reason"] = !can_manage(s) ? "not_permitted" : target->role == "owner" ? "owner" : "self";
  }
  rows.push_back(std::move(row));
  // The target has its own row at depth 0, so it is marked as seen before the walk.
  std::set<std::string> seen = {target->peer_id};
  collect_added(s, target->peer_id, 1, rows, seen);
  return {{"kind", "member_remove_preview"}, {"rows", rows}};
}

ordered_json member_remove(MeshState& s, const json& r) {
  const json& ids = param(r, "peer_ids", json::value_t::array, "an array");
  if (!can_manage(s)) throw BadRequest{"Only owners and admins can remove members."};
  // Every id is checked before the first removal, so one bad id leaves the list as it was. Ids are
  // copied rather than keeping the Member pointers, because erasing from the list moves its
  // elements. Devices added by a removed member stay unless they are named as well.
  std::vector<std::string> wanted;
  for (const auto& id : ids) {
    if (!id.is_string()) throw BadRequest{"invalid request: 'peer_ids' must hold strings"};
    const Member* m = s.membership.find(id.get<std::string>());
    if (m == nullptr) throw BadRequest{"No member has the id " + id.get<std::string>() + "."};
    if (m->role == "owner") throw BadRequest{"The owner of the mesh can't be removed."};
    if (m->peer_id == s.peer_id) throw BadRequest{"This device can't remove itself."};
    wanted.push_back(m->peer_id);
  }
  std::uint64_t now = wall_clock_ms();
  for (const auto& id : wanted) {
    auto& members = s.membership.members;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->peer_id != id) continue;
      // Recorded before the erase, which destroys the name and id being copied.
      s.membership.removed.push_back({it->peer_id, it->name, s.peer_id, now});
      members.erase(it);
      // The erase has made `it` invalid, so the loop must not step it again.
      break;
    }
  }
  save(s);
  return {{"kind", "ok"}, {"message", "Removed " + std::to_string(wanted.size()) + " member(s)."}};
}

ordered_json member_role(MeshState& s, const json& r) {
  std::string id = text_param(r, "peer_id");
  bool admin = bool_param(r, "admin");
  // Stricter than can_manage: admins may add and remove members but not change roles.
  if (s.own_role() != "owner") throw BadRequest{"Only the owner can change roles."};
  Member* m = s.membership.find(id);
  if (m == nullptr) throw BadRequest{"No member has the id " + id + "."};
  if (m->role == "owner") throw BadRequest{"The owner's role can't be changed."};
  m->role = admin ? "admin" : "member";
  save(s);
  return {{"kind", "ok"}, {"message", m->name + " is now " + (admin ? "an admin" : "a member") + "."}};
}

bool valid_rendezvous_url(const std::string& url) {
  if (url.size() <= 11 || url.compare(0, 11, "corvanta://") != 0) return false;
  char first = url[11];
  return first != '/' && first != '?' && url.find_first_of(" \r\n\t") == std::string::npos;
}

ordered_json rendezvous_check(const json& r) {
  std::string url = text_param(r, "url");
  std::string password = text_param(r, "password");
  ordered_json warnings = ordered_json::array();
  // No connection is tried: "reachable" means the address is well formed, and "login" that a
  // password came with it. A good address with an empty password gives reachable true, login false
  // and one warning; a bad address gives only the address warning.
  bool reachable = valid_rendezvous_url(url);
  if (!reachable) warnings.push_back("The address is not a corvanta:// rendezvous address.");
  if (reachable && password.empty()) warnings.push_back("No rendezvous password was given.");
  return {{"kind", "rendezvous_check"},
          {"reachable", reachable},
          {"login", reachable && !password.empty()},
          {"uploaded", false},
          {"warnings", warnings}};
}

// Serves both rendezvous_migrate and rendezvous_set. The password must be present as a string, but
// its value is not used. The new address replaces the whole endpoint list, so later invite links
// are built from it.
ordered_json rendezvous_change(MeshState& s, const json& r) {
  std::string url = text_param(r, "url");
  (void)text_param(r, "password");
  if (!valid_rendezvous_url(url)) throw BadRequest{"Invalid rendezvous address."};
  if (!can_manage(s)) throw BadRequest{"Only owners and admins can move the mesh."};
  s.rendezvous_endpoints = {url};
  return {{"kind", "ok"}, {"message", "Rendezvous updated."}};
}

ordered_json forget_peer(MeshState& s, const json& r) {
  std::string id = text_param(r, "peer_id");
  if (id == s.peer_id || s.membership.find(id) == nullptr) throw BadRequest{"Unknown peer " + id + "."};
  // The peer stays a member and members_reply still lists it; it only drops out of the peer list
  // and counts as unreachable for a desktop. Forgetting it again succeeds without effect.
  s.forgotten.insert(id);
  return {{"kind", "ok"}, {"message", "Forgot the peer."}};
}

// Why the simulated mesh would not open a desktop stream to `peer_id`, if it would not.
std::optional<std::string> desktop_refusal(const MeshState& s, const std::string& peer_id) {
  if (peer_id == s.peer_id) return "self";
  std::size_t index = 0;
  for (const auto& m : s.membership.members) {
    if (m.peer_id == s.peer_id) continue;
    std::size_t place = index++;
    if (m.peer_id != peer_id) continue;
    // Tested before the sharing level, so an offline peer at place 1 is "unreachable" and becomes
    // "refused" only while online. An online peer at place 2 gives no refusal.
    if (s.forgotten.contains(peer_id) || !simulate_peer(place, s.uptime_ms()).online) return "unreachable";
    if (peer_desktop_level(place) == "off") return "refused";
    return std::nullopt;
  }
  return "unreachable";
}

}  // namespace

std::string error_line(std::string_view message, std::optional<std::int64_t> code) {
  ordered_json r = {{"kind", "error"}, {"message", message}};
  if (code) r["code"] = *code;
  return line_of(r);
}

std::string ok_line(std::string_view message) { return line_of({{"kind", "ok"}, {"message", message}}); }

std::string request_method(std::string_view line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return "";
  auto it = request.find("method");
  if (it == request.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string answer_request(MeshState& state, std::string_view line, bool hello_done, RequestOutcome& outcome) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return error_line("malformed request");
  auto method_it = request.find("method");
  if (method_it == request.end() || !method_it->is_string()) return error_line("invalid request: missing 'method'");
  // Set before any refusal below, so the caller learns the method even when the reply is an error.
  outcome.method = method_it->get<std::string>();
  const std::string& method = outcome.method;
  if (method == "hello") {
    return line_of({{"kind", "hello"}, {"protocol_version", state.protocol_version}});
  }
  // Hello is answered above this test, so it may be repeated. The caller keeps track of
  // hello_done.
  if (!hello_done) return error_line("hello required");
  try {
    // Built on the first call and kept for later ones. The lambdas fit handlers with other
    // parameters to the common signature. Methods that write to `outcome` are dealt with
    // separately below, since a handler cannot see it.
    static const std::map<std::string, std::function<ordered_json(MeshState&, const json&)>> kHandlers = {
        {"status", [](MeshState& s, const json&) { return status_reply(s); }},
        {"list_peers", [](MeshState& s, const json&) { return peer_list_reply(s); }},
        {"members", [](MeshState& s, const json&) { return members_reply(s); }},
        {"access", [](MeshState& s, const json&) { return access_reply(s); }},
        {"set_access", set_access},
        {"forget_peer", forget_peer},
        {"member_add", member_add},
        {"member_remove_preview", member_remove_preview},
        {"member_remove", member_remove},
        {"member_role", member_role},
        {"rendezvous_check", [](MeshState&, const json& r) { return rendezvous_check(r); }},
        {"rendezvous_migrate", rendezvous_change},
        {"rendezvous_set", rendezvous_change},
        {"desktop_consent", answer_desktop_consent},
    };
    if (method == "shutdown") {
      outcome.shutdown = true;
      return ok_line("Shutting down.");
    }
    if (method == "invite") {
      InviteRequest invite;
      invite.ttl_secs = param(request, "ttl_secs", json::value_t::number_unsigned, "an unsigned integer")
                            .get<std::uint64_t>();
      invite.require_approval = bool_param(request, "require_approval");
      if (!can_manage(state)) return error_line("Only owners and admins can invite devices.");
      // Set only after the parameters and the role have passed, so a refused invite gives an error
      // line and leaves outcome.invite empty.
      outcome.invite = invite;
      return "";
    }
    if (method == "desktop" || method == "desktop_audio") {
      desktop::OpenRequest open;
      open.audio = method == "desktop_audio";
      open.line = std::string(line);
      open.pairing = text_param(request, "pairing");
      // An audio request needs only its pairing, so no peer_id is asked for and no refusal is
      // worked out. For a desktop the refusal travels in the outcome instead of becoming an error
      // line here.
      if (!open.audio) {
        open.peer_id = text_param(request, "peer_id");
        open.refusal = desktop_refusal(state, open.peer_id);
      }
      outcome.desktop = std::move(open);
      return "";
    }
    if (method == "invite_decision") {
      // The decision is recorded even though the reply is an error, so the caller can still act on
      // it.
      outcome.decision = bool_param(request, "approve");
      return error_line("No device is waiting for approval.");
    }
    auto handler = kHandlers.find(method);
    if (handler == kHandlers.end()) return error_line("unknown method '" + method + "'");
    return line_of(handler->second(state, request));
  } catch (const BadRequest& bad) {
    return error_line(bad.message);
  }
}

std::string invite_uri(const MeshState& state) {
  std::string host = "rendezvous.corvanta-sim.invalid";
  if (!state.rendezvous_endpoints.empty()) {
    std::string_view e = state.rendezvous_endpoints.front();
    if (e.starts_with("corvanta://")) e.remove_prefix(11);
    host = std::string(e.substr(0, e.find_first_of("/?")));
  }
  std::string name;
  // Percent-encodes byte by byte: "My Mesh" becomes "My%20Mesh" and a UTF-8 "é" becomes "%C3%A9".
  // The unsigned type keeps bytes above 127 from turning negative.
  for (unsigned char c : state.membership.mesh_name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      name.push_back(static_cast<char>(c));
    } else {
      name += '%';
      hex::append_byte(name, c, hex::Case::Upper);
    }
  }
  // The random parts are drawn anew on each call, so build the link once and reuse that string. 20
  // bytes are 160 bits, or 32 base32 letters, and 10 bytes are 16 letters, so neither leaves bits
  // over.
  return "corvanta://" + host + "/?n=" + name + "&h=" + state.peer_id.substr(0, 16) +
         "&k=" + base32_lower(random_bytes(20)) + "&t=" + base32_lower(random_bytes(10)) +
         "&g=" + base32_lower(random_bytes(10));
}

std::string invite_ready_line(std::string_view uri, std::uint64_t expires_secs) {
  return line_of({{"kind", "invite_ready"}, {"uri", uri}, {"expires_secs", expires_secs}});
}

// Lines within the conversation share the kind "invite" and are told apart by "step"; only the
// opening line has its own kind, "invite_ready".
std::string invite_step_line(std::string_view step) { return line_of({{"kind", "invite"}, {"step", step}}); }

std::string invite_device_line(std::string_view step, std::string_view peer_id, std::string_view display_name) {
  return line_of({{"kind", "invite"}, {"step", step}, {"peer_id", peer_id}, {"display_name", display_name}});
}

std::string invite_decided_line(bool approved) {
  return line_of({{"kind", "invite"}, {"step", "decided"}, {"approved", approved}});
}

std::string invite_role_line(std::string_view peer_id, std::string_view role, bool ok, std::string_view message) {
  return line_of(
      {{"kind", "invite"}, {"step", "role"}, {"peer_id", peer_id}, {"role", role}, {"ok", ok}, {"message", message}});
}

std::string invite_ended_line(std::string_view reason) {
  return line_of({{"kind", "invite"}, {"step", "ended"}, {"reason", reason}});
}

// Random hex stands in for a public key and goes through the same function as in member_add.
std::string new_device_peer_id() { return simulated_peer_id(hex_lower(random_bytes(16))); }

void admit_invited_device(MeshState& state, std::string_view peer_id, std::string_view display_name) {
  // The id is not looked up first, so the caller must pass one that is not yet a member. Appending
  // at the end leaves the places of existing peers unchanged.
  state.membership.members.push_back(
      {std::string(peer_id), std::string(display_name), "member", state.peer_id, wall_clock_ms(), "laptop"});
  // Best effort, as a stand-in may be: this run answers from memory.
  (void)state.save_membership();
}

std::string with_invalid_utf8(std::string_view line) {
  std::string out(line);
  // The bytes FF and FE cannot occur in UTF-8. They go into the finished text because line_of
  // would replace them. The inserted key ends in a comma, so the object must already hold at least
  // one key. An empty line, or one that does not start with '{', comes back unchanged.
  if (!out.empty() && out.front() == '{') out.insert(1, "\"sim_note\":\"\xff\xfe bad bytes\",");
  return out;
}

std::string oversize_line(std::uint64_t bytes) {
  std::string head = "{\"kind\":\"ok\",\"message\":\"";
  std::string tail = "\"}";
  // The head is 24 bytes, the tail 2 and the line feed, which the caller adds, 1. For 100 bytes
  // the fill is 73 and the returned text 99 long. The comparison comes first because the unsigned
  // subtraction would wrap; at 27 or less the fill is 0, so 27 is the shortest line possible.
  std::size_t fill = bytes > head.size() + tail.size() + 1 ? bytes - head.size() - tail.size() - 1 : 0;
  return head + std::string(fill, 'x') + tail;
}

}  // namespace corvanta::sim
