/*
 * Carries out a plan to create, join or re-own a mesh by writing one instance's files, and keeps a
 * JSON record of the outcome. complete_enrollment gets the keys from ensure_identity, builds the
 * peer block from the old block and the plan, then saves membership, block and a completed record
 * in that order. record_pending stores a plan for later, and load_pending turns it back into an
 * EnrollPlan. Both writers replace enrollment.json, which the status output reads.
 */
#include "sim/mesh/enrollment.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "sim/mesh/config_block.hpp"
#include "sim/mesh/identity.hpp"
#include "sim/mesh/mesh_state.hpp"

namespace corvanta::sim {

namespace {

using nlohmann::ordered_json;

// The words are stored as "operation" in enrollment.json and read back by kind_from, so a new kind
// needs an entry in both functions.
const char* kind_word(EnrollKind kind) {
  switch (kind) {
    case EnrollKind::Create: return "create";
    case EnrollKind::Join: return "join";
    case EnrollKind::OwnerCreate: return "owner_create";
  }
  return "create";
}

// An unknown word gives nullopt, which load_pending reports as an error instead of assuming a
// kind.
std::optional<EnrollKind> kind_from(const std::string& word) {
  if (word == "create") return EnrollKind::Create;
  if (word == "join") return EnrollKind::Join;
  if (word == "owner_create") return EnrollKind::OwnerCreate;
  return std::nullopt;
}

// Accepts a to z and 2 to 7, so "ab27" passes while "ab1" and "AB" fail.
bool is_base32_lower(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

// A percent sign is an escape only if two characters follow that hex::decode accepts; otherwise it
// is copied as it stands. So "a%20b+c" gives "a b c", while "50%" stays unchanged.
std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (auto byte = c == '%' && i + 2 < text.size() ? hex::decode(text.substr(i + 1, 2)) : std::nullopt) {
      out += *byte;
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<int> hex_to_byte_list(const std::string& digits) {
  std::vector<int> out;
  // The cast keeps bytes from 0x80 up positive where char is signed: "00ff" gives 0 and 255, not 0
  // and -1. Text that does not decode gives an empty list.
  for (char byte : hex::decode(digits).value_or(std::string())) out.push_back(static_cast<uint8_t>(byte));
  return out;
}

// A missing file is an empty optional and not an error, so callers can tell "no enrollment" from a
// record they cannot use. Parsing runs without exceptions, hence the check for a discarded value.
Expected<std::optional<ordered_json>, std::string> load_record(const InstancePaths& paths) {
  auto text = TRY(read_small_file(paths.enrollment, 1 << 20));
  if (!text) return std::optional<ordered_json>();
  auto record = ordered_json::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return fail("enrollment.json is damaged");
  return std::optional<ordered_json>(std::move(record));
}

Expected<void, std::string> write_record(const InstancePaths& paths, const ordered_json& record) {
  TRY(ensure_instance_dir(paths));
  return write_private_atomic(paths.enrollment, record.dump(2) + "\n");
}

// Uses 16 bytes, as many as complete_enrollment takes from an invite's digest, so both kinds of
// mesh id have the same length.
std::string new_mesh_id() { return base32_lower(random_bytes(16)); }

}  // namespace

std::string default_display_name() {
  char host[256] = {};
  // gethostname may cut a long name without ending it in a zero byte; passing one less than the
  // size of the zeroed buffer keeps a terminator in place.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "This Computer";
}

std::string capabilities_json() {
  // The record version listed here has to match the one that complete_enrollment and
  // record_pending write.
  ordered_json caps = {{"contract_version", 1},
                       {"password_stdin", true},
                       {"invite_stdin", true},
                       {"enrollment_record_versions", {1}},
                       {"recovery_result_version", 1},
                       {"guarded_recovery", true}};
  return caps.dump();
}

std::string join_failure_json(const EnrollPlan& plan, const JoinFailure& failure) {
  ordered_json record = {{"ok", false},
                         {"kind", failure.kind},
                         {"message", failure.message},
                         {"instance", plan.instance},
                         {"name", plan.display_name},
                         {"pending", failure.pending}};
  if (!failure.next.empty()) record["next"] = failure.next;
  if (failure.pending == "kept") {
    record["pending_stage"] = failure.pending_stage;
    record["pending_operation"] = failure.pending_operation;
  }
  return record.dump();
}

std::optional<InviteInfo> read_invite(std::string_view link) {
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.remove_prefix(1);
  while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.remove_suffix(1);
  if (link.size() < 11) return std::nullopt;
  std::string scheme(link.substr(0, 11));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "corvanta://") return std::nullopt;
  std::string_view rest = link.substr(11);
  auto question = rest.find('?');
  std::string_view authority = rest.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  InviteInfo info;
  info.host = std::string(authority.substr(0, authority.find('/')));
  if (info.host.empty()) return std::nullopt;
  std::map<std::string, std::string> keys;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // Decoding comes after splitting, so an escaped '&' or '=' stays part of the text. A piece
    // without '=' becomes a key with an empty value, and a repeated key keeps its last value.
    keys[url_decode(piece.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1));
  }
  // All five keys must be present, but n and h may be empty; the base32 check below also refuses
  // empty k, t and g.
  for (const char* key : {"n", "h", "k", "t", "g"}) {
    if (!keys.contains(key)) return std::nullopt;
  }
  for (const char* key : {"k", "t", "g"}) {
    if (!is_base32_lower(keys[key])) return std::nullopt;
  }
  info.mesh_name = keys["n"];
  info.key = keys["k"];
  return info;
}

// A config block that cannot be loaded counts as not enrolled, since a bool has no room for the
// error.
bool enrolled(const InstancePaths& paths) {
  if (file_exists(paths.identity_key) && file_exists(paths.members)) return true;
  // The instance name is the last part of the directory: "/a/main" gives "main". Without a slash,
  // npos + 1 wraps to 0 and the whole text is used.
  auto block = load_peer_block(paths.config, paths.dir.substr(paths.dir.rfind('/') + 1));
  return block && *block && !(*block)->text("mesh_id").empty();
}

// Writes each key only if its file is missing, so repeated calls keep the same peer id.
Expected<std::string, std::string> ensure_identity(const InstancePaths& paths) {
  TRY(ensure_instance_dir(paths));
  if (!file_exists(paths.identity_key)) TRY(write_private_atomic(paths.identity_key, TRY(generate_identity_key())));
  if (!file_exists(paths.noise_key)) TRY(write_private_atomic(paths.noise_key, random_bytes(32)));
  auto key = TRY(read_small_file(paths.identity_key, 4096));
  return peer_id_from_key(key.value_or(""));
}

// The first failing TRY returns and leaves earlier writes on disk. The record is written last, so
// until everything else is saved enrollment.json keeps its former content, such as a pending plan.
Expected<void, std::string> complete_enrollment(const InstancePaths& paths, const EnrollPlan& plan) {
  std::string peer_id = TRY(ensure_identity(paths));

  auto existing = TRY(load_peer_block(paths.config, plan.instance));
  PeerBlock block;
  block.instance = plan.instance;
  // Settings of the old block carry over, so access switches, mtu and overlay survive a new
  // enrollment; the switch on the kind then overrides what that kind decides.
  if (existing) {
    block.display_name = existing->text("display_name");
    if (auto it = existing->arrays.find("rendezvous_endpoints"); it != existing->arrays.end()) {
      block.rendezvous_endpoints = it->second;
    }
    if (auto it = existing->values.find("password"); it != existing->values.end()) block.password = it->second;
    block.mesh_name = existing->text("mesh_name");
    block.overlay_cidr = existing->text("overlay_cidr");
    block.enable_tun = existing->text("enable_tun") == "true";
    block.shell_access = existing->text("shell_access", "off");
    block.desktop_access = existing->text("desktop_access", "off");
    block.files_access = existing->text("files_access", "off");
    block.files_write_access = existing->text("files_write_access", "off");
    block.ports_access = existing->text("ports_access", "off");
    if (std::string mtu = existing->text("mtu"); !mtu.empty()) block.mtu = static_cast<unsigned>(std::stoul(mtu));
  }
  // The plan's name wins over the stored one, and the host name is the fallback for both.
  if (!plan.display_name.empty()) block.display_name = plan.display_name;
  if (block.display_name.empty()) block.display_name = default_display_name();
  if (block.overlay_cidr.empty()) block.overlay_cidr = kDefaultOverlayCidr;

  bool self_owner = plan.kind != EnrollKind::Join;
  // Stands for Create and OwnerCreate, so replacing the owner also gives a new mesh id; Join
  // overwrites it below.
  block.mesh_id = new_mesh_id();
  switch (plan.kind) {
    case EnrollKind::Create:
      block.mesh_name = plan.mesh_name;
      block.rendezvous_endpoints = {plan.rendezvous.empty() ? kDefaultRendezvous : plan.rendezvous};
      // Assigns an empty optional too, so creating without a password drops one carried over from
      // the old block.
      block.password = plan.password;
      break;
    case EnrollKind::Join: {
      auto info = read_invite(plan.invite);
      if (!info) return fail("invalid invite link");
      // The id depends on host and key alone, so devices using the same invite derive the same
      // mesh id without contacting each other. An admitted membership in plan.joined takes
      // precedence.
      auto digest = sha256("mesh:" + info->host + "/" + info->key);
      block.mesh_id = base32_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
      block.mesh_name = info->mesh_name;
      if (plan.joined) {
        block.mesh_id = plan.joined->mesh_id;
        block.mesh_name = plan.joined->mesh_name;
      }
      block.rendezvous_endpoints = {"corvanta://" + info->host};
      block.password.reset();
      break;
    }
    case EnrollKind::OwnerCreate:
      // Unlike Create, this keeps the old name unless the plan gives one, and leaves the old
      // endpoints and password in place.
      if (!plan.mesh_name.empty()) block.mesh_name = plan.mesh_name;
      if (block.rendezvous_endpoints.empty()) block.rendezvous_endpoints = {kDefaultRendezvous};
      if (plan.new_overlay) {
        // A new overlay must differ from the one it replaces.
        std::string previous = block.overlay_cidr;
        while (block.overlay_cidr == previous) {
          auto byte = static_cast<unsigned char>(random_bytes(1)[0]);
          block.overlay_cidr = "10." + std::to_string(64 + byte % 64) + ".0.0/16";
        }
      }
      break;
  }

  MeshState state;
  state.instance = plan.instance;
  state.paths = paths;
  state.peer_id = peer_id;
  // Reads the name and mesh id settled in the block above, so it has to follow the switch.
  state.membership = plan.joined ? *plan.joined
                                 : demo_membership(peer_id, block.display_name, block.mesh_id, block.mesh_name, self_owner);
  TRY(state.save_membership());
  TRY(store_peer_block(paths.config, paths.config_lock, block));

  ordered_json record = {{"version", 1},       {"record_version", 1},          {"state", "completed"},
                         {"operation", kind_word(plan.kind)}, {"operation_id", plan.operation_id},
                         {"created_ms", wall_clock_ms()}};
  return write_record(paths, record);
}

Expected<void, std::string> record_pending(const InstancePaths& paths, const EnrollPlan& plan,
                                           const std::string& stage, const std::string& action) {
  ordered_json saved = {{"mesh_name", plan.mesh_name},     {"display_name", plan.display_name},
                        {"rendezvous", plan.rendezvous},   {"invite", plan.invite},
                        {"replace", plan.replace},         {"new_overlay", plan.new_overlay}};
  // Leaving the key out lets load_pending tell "no password" from an empty one.
  if (plan.password) saved["password"] = *plan.password;
  ordered_json record = {{"version", 1},
                         {"record_version", 1},
                         {"state", "pending"},
                         {"operation", kind_word(plan.kind)},
                         {"operation_id", plan.operation_id},
                         {"stage", stage},
                         {"action", action},
                         {"created_ms", wall_clock_ms()},
                         {"plan", saved}};
  return write_record(paths, record);
}

// A completed record gives an empty optional, just like no record. The plan's instance and joined
// membership are not stored and come back empty, so the caller must set the instance before
// completing the plan.
Expected<std::optional<PendingRecord>, std::string> load_pending(const InstancePaths& paths) {
  auto record = TRY(load_record(paths));
  if (!record || record->value("state", "") != "pending") return std::optional<PendingRecord>();
  // at() throws on a missing key and get() on a wrong type; both become the same "damaged" error.
  try {
    PendingRecord out;
    out.operation_id = record->at("operation_id").get<std::string>();
    out.stage = record->at("stage").get<std::string>();
    out.action = record->at("action").get<std::string>();
    out.operation = record->at("operation").get<std::string>();
    const auto& saved = record->at("plan");
    auto kind = kind_from(out.operation);
    if (!kind) return fail("enrollment.json names an unknown operation");
    out.plan.kind = *kind;
    out.plan.operation_id = out.operation_id;
    out.plan.mesh_name = saved.at("mesh_name").get<std::string>();
    out.plan.display_name = saved.at("display_name").get<std::string>();
    out.plan.rendezvous = saved.at("rendezvous").get<std::string>();
    out.plan.invite = saved.at("invite").get<std::string>();
    out.plan.replace = saved.at("replace").get<bool>();
    out.plan.new_overlay = saved.at("new_overlay").get<bool>();
    if (saved.contains("password")) out.plan.password = saved.at("password").get<std::string>();
    return std::optional<PendingRecord>(std::move(out));
  } catch (const ordered_json::exception&) {
    return fail("enrollment.json is damaged");
  }
}

Expected<std::string, std::string> enrollment_status_json(const InstancePaths& paths,
                                                          const std::string& instance) {
  auto record = TRY(load_record(paths));
  ordered_json out = {{"version", 1}, {"instance", instance}};
  if (!record) {
    out["state"] = "none";
    return out.dump();
  }
  std::string state = record->value("state", "");
  std::string op = record->value("operation_id", "");
  if (op.size() != 32) {
    // A direct creation without an operation id leaves nothing to track.
    out["state"] = "none";
    return out.dump();
  }
  out["state"] = state;
  out["operation_id"] = hex_to_byte_list(op);
  if (state == "pending") {
    std::uint64_t created = record->value("created_ms", std::uint64_t{0});
    std::uint64_t now = wall_clock_ms();
    out["record_version"] = record->value("record_version", 1);
    out["stage"] = record->value("stage", "attempt");
    // The times are unsigned, so without the comparison a clock set back would wrap to a huge age.
    // Created at 1000 and read at 3500 gives 2500 / 1000 = 2 seconds.
    out["age_seconds"] = now > created ? (now - created) / 1000 : 0;
    out["action"] = record->value("action", "confirm_abandonment");
  }
  return out.dump();
}

Expected<void, std::string> remove_record(const InstancePaths& paths) {
  // A record that is already gone counts as removed, so a second call succeeds too.
  if (::unlink(paths.enrollment.c_str()) != 0 && errno != ENOENT) {
    return fail("remove enrollment.json: " + os_error_text(errno));
  }
  return {};
}

}  // namespace corvanta::sim
