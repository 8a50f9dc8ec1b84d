/*
 * Turns an enrollment request into the arguments and standard-input payload of one daemon program
 * run, and decides whether the installed program can carry it out. build_enrollment_plan() checks
 * the request and assembles the plan, parse_cli_capabilities() reads what the program says it
 * supports, and validate_cli_plan() holds a plan against those abilities. An invite link or
 * password travels in the payload, while the arguments carry just a marker for it. The functions
 * keep no state between calls and hand failures back as values.
 */
#include "core/app/enrollment_contract.hpp"

#include <algorithm>

#include "core/app/cli_output_reader.hpp"
#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/unicode_space.hpp"
#include "core/config/instance_name.hpp"

namespace corvanta::app {
namespace {

// Flag and value become one argument, as in --instance=home, so a value that begins with a dash
// does not stand as an argument of its own.
std::string option(std::string_view name, std::string_view value) {
  std::string text(name);
  text += value;
  return text;
}

bool has_duplicate_key(const json::Object& members) {
  for (size_t i = 0; i < members.size(); ++i)
    for (size_t j = i + 1; j < members.size(); ++j)
      if (members[i].first == members[j].first) return true;
  return false;
}

// An empty result makes the caller reject the whole record, so a missing optional key has to read
// as false instead.
std::optional<bool> read_flag(const json::Value& object, std::string_view key, bool required) {
  const json::Value* value = object.find(key);
  if (!value) return required ? std::nullopt : std::optional<bool>(false);
  return value->as_bool();
}

// The capability record's shape: required keys present with their types.
std::optional<CliCapabilities> read_capabilities(const json::Value& object) {
  if (has_duplicate_key(*object.as_object())) return std::nullopt;
  CliCapabilities caps;
  const json::Value* contract = object.find("contract_version");
  const json::Value* recovery = object.find("recovery_result_version");
  const json::Value* versions = object.find("enrollment_record_versions");
  if (!contract || !recovery || !versions || !versions->is_array()) return std::nullopt;
  auto contract_version = read_u32(*contract);
  auto recovery_version = read_u32(*recovery);
  auto password = read_flag(object, "password_stdin", true);
  auto invite = read_flag(object, "invite_stdin", true);
  auto guarded = read_flag(object, "guarded_recovery", false);
  // These test whether a value was read, not what it is: password_stdin set to false passes here
  // and is held against the payload kind later, in check_cli_capabilities().
  if (!contract_version || !recovery_version || !password || !invite || !guarded) return std::nullopt;
  for (const json::Value& entry : *versions->as_array()) {
    auto version = read_u32(entry);
    if (!version) return std::nullopt;
    caps.record_versions.push_back(*version);
  }
  caps.contract_version = *contract_version;
  caps.recovery_result_version = *recovery_version;
  caps.password_stdin = *password;
  caps.invite_stdin = *invite;
  caps.guarded_recovery = *guarded;
  return caps;
}

Expected<void, CliContractError> check_versions(const CliCapabilities& caps) {
  if (caps.contract_version != 1 || caps.recovery_result_version != 1)
    return std::unexpected(CliContractError::UnsupportedContract);
  if (caps.record_versions.size() > kMaxRecordVersions) return std::unexpected(CliContractError::LimitExceeded);
  return {};
}

bool lists(const CliCapabilities& caps, uint32_t version) {
  return std::ranges::find(caps.record_versions, version) != caps.record_versions.end();
}

// Rule 0 catches an invite link given as a flag, 1 a password given inline, 2 a bare password flag
// whose value would be the next argument, and 3 a value on the invite marker. The lone dash is let
// through in rule 1 because it marks a password on standard input.
bool breaks_argument_rule(const std::string& arg, int rule) {
  switch (rule) {
    case 0:
      return arg == "--invite-url" || arg.starts_with("--invite-url=");
    case 1:
      return arg.starts_with("--rendezvous-password=") && arg != "--rendezvous-password=-";
    case 2:
      return arg == "--rendezvous-password";
    default:
      return arg.starts_with("--invite-stdin=");
  }
}

bool contains(const std::vector<std::string>& args, std::string_view wanted) {
  return std::ranges::find(args, wanted) != args.end();
}

// Copies the secret straight into the payload, which wipes it, so no
// temporary copy is left behind.
void set_payload(StdinPayload& payload, StdinPayloadKind kind, std::string_view secret) {
  payload.kind = kind;
  payload.bytes.assign(secret);
}

}  // namespace

std::string collect_hex_string(std::span<const uint8_t> bytes) { return hex::encode(bytes); }

std::vector<std::string> capabilities_command() { return {"mesh", "capabilities", "-o", "json"}; }

// An empty display name or rendezvous drops its flag, but the mesh name is passed even when empty.
std::vector<std::string> create_mesh_command(std::string_view instance, std::string_view mesh_name,
                                             std::string_view display_name, std::string_view rendezvous) {
  std::vector<std::string> args{"mesh", "create", option("--instance=", instance), option("--mesh-name=", mesh_name)};
  if (!display_name.empty()) args.push_back(option("--name=", display_name));
  if (!rendezvous.empty()) args.push_back(option("--rendezvous=", rendezvous));
  return args;
}

std::vector<std::string> create_mesh_command_stdin(std::string_view instance, std::string_view mesh_name,
                                                   std::string_view display_name, std::string_view rendezvous,
                                                   bool password_on_stdin) {
  auto args = create_mesh_command(instance, mesh_name, display_name, rendezvous);
  if (password_on_stdin) args.emplace_back("--rendezvous-password=-");
  return args;
}

// The invite marker takes no value, as the link goes in the payload. JSON output lets the caller
// read why a join was rejected.
std::vector<std::string> join_mesh_command(std::string_view instance, std::string_view display_name, bool replace) {
  std::vector<std::string> args{"mesh", "join", option("--instance=", instance), "--invite-stdin", "-o", "json"};
  if (!display_name.empty()) args.push_back(option("--name=", display_name));
  if (replace) args.emplace_back("--replace");
  return args;
}

std::vector<std::string> replace_owner_command(std::string_view instance, const std::optional<std::string>& mesh_name,
                                               bool new_overlay) {
  std::vector<std::string> args{"mesh", "create", option("--instance=", instance), "--replace"};
  if (mesh_name && !mesh_name->empty()) args.push_back(option("--mesh-name=", *mesh_name));
  if (new_overlay) args.emplace_back("--new-overlay");
  return args;
}

bool is_valid_mesh_name(std::string_view name) {
  if (trim_unicode_space(name).empty() || name.size() > kMaxMeshNameBytes) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<uint8_t>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) <= 0x9f &&
        static_cast<uint8_t>(name[i + 1]) >= 0x80)
      return false;
  }
  return true;
}

// The payload must fit on one line, so line breaks and NUL are refused. An empty password is
// allowed, an empty link is not, and with kind None the bytes are not looked at.
bool check_stdin_payload(const StdinPayload& payload) {
  if (payload.kind == StdinPayloadKind::None) return true;
  const std::string& text = payload.bytes;
  if (text.size() > kStdinPayloadLimit) return false;
  // The length is given because the set begins with NUL, where a view made from the plain literal
  // would end.
  if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) return false;
  return !(payload.kind == StdinPayloadKind::InviteLink && text.empty());
}

// Every refusal returns the same code, so the caller learns that the request is invalid but not
// which rule it broke.
Expected<EnrollmentPlan, uint8_t> build_enrollment_plan(const EnrollmentArgs& args) {
  const auto refuse = std::unexpected(kEnrollmentInvalidRequest);
  if (!config::parse_instance_name(args.instance) || args.display_name.size() > kMaxDisplayNameBytes) return refuse;
  const bool replacing_owner = std::holds_alternative<ReplaceOwner>(args.request);
  if (args.new_overlay && !replacing_owner) return refuse;

  EnrollmentPlan plan;
  plan.output_limit = args.output_limit;
  plan.timeout_seconds = args.timeout_seconds;
  plan.timeout_nanos = args.timeout_nanos;
  if (const auto* create = std::get_if<CreateMesh>(&args.request)) {
    // In a URL these characters mark off user info, a query or a fragment. The explicit length of
    // 6 keeps the closing NUL in the set.
    if (args.replace || create->mesh_name.size() > kMaxMeshNameBytes ||
        create->rendezvous.find_first_of(std::string_view("?#@\r\n\0", 6)) != std::string::npos)
      return refuse;
    // Marker and payload both depend on a password being present, not on its being non-empty, so
    // validate_cli_plan() finds them in agreement.
    plan.args = create_mesh_command_stdin(args.instance, create->mesh_name, args.display_name, create->rendezvous,
                                          create->password.has_value());
    if (create->password) set_payload(plan.payload, StdinPayloadKind::RendezvousPassword, create->password->view());
  } else if (const auto* join = std::get_if<JoinMesh>(&args.request)) {
    set_payload(plan.payload, StdinPayloadKind::InviteLink, join->invite.view());
    if (!check_stdin_payload(plan.payload)) return refuse;
    plan.args = join_mesh_command(args.instance, args.display_name, args.replace);
  } else {
    const auto& owner = std::get<ReplaceOwner>(args.request);
    // replace_owner_command() has no place for a display name, so one is refused rather than
    // dropped. The replacement must also be asked for in both the request and the arguments.
    if (!args.display_name.empty() || !owner.replace_requested || !args.replace) return refuse;
    if (owner.mesh_name && !is_valid_mesh_name(*owner.mesh_name)) return refuse;
    plan.args = replace_owner_command(args.instance, owner.mesh_name, args.new_overlay);
  }
  plan.args.push_back(option("--operation-id=", collect_hex_string(args.operation_id)));
  if (!check_stdin_payload(plan.payload)) return refuse;
  return plan;
}

// Output over the limit is not parsed. Versions are compared after the fields are read, so a
// record of another version that lacks a required key counts as malformed, not as unsupported.
Expected<CliCapabilities, CliContractError> parse_cli_capabilities(bool failed, std::string_view output) {
  if (failed) return std::unexpected(CliContractError::CliFailed);
  if (output.size() > kCliOutputLimit) return std::unexpected(CliContractError::LimitExceeded);
  auto object = read_single_object(output);
  if (!object) return std::unexpected(CliContractError::MalformedOutput);
  auto caps = read_capabilities(*object);
  if (!caps) return std::unexpected(CliContractError::MalformedOutput);
  TRY(check_versions(*caps));
  return std::move(*caps);
}

// Record version 1 is required whatever the plan asks for. With 1 and 2 listed, a plan for 3 fails
// and a plan without a version passes this step.
Expected<void, CliContractError> check_cli_capabilities(const CliCapabilities& caps, StdinPayloadKind kind,
                                                        std::optional<uint32_t> record_version) {
  TRY(check_versions(caps));
  if (!lists(caps, 1) || (record_version && !lists(caps, *record_version)))
    return std::unexpected(CliContractError::RecordVersionUnsupported);
  if (kind == StdinPayloadKind::RendezvousPassword && !caps.password_stdin)
    return std::unexpected(CliContractError::PasswordStdinUnsupported);
  if (kind == StdinPayloadKind::InviteLink && !caps.invite_stdin)
    return std::unexpected(CliContractError::InviteStdinUnsupported);
  return {};
}

Expected<void, CliContractError> check_guarded_recovery(const CliCapabilities& caps) {
  TRY(check_versions(caps));
  if (!caps.guarded_recovery) return std::unexpected(CliContractError::GuardedRecoveryUnsupported);
  // With None as the payload kind, a program without either standard-input ability can still
  // qualify.
  return check_cli_capabilities(caps, StdinPayloadKind::None, 1);
}

Expected<void, CliContractError> validate_cli_plan(const CliRunPlan& plan, const CliCapabilities& caps) {
  const auto invalid = std::unexpected(CliContractError::InvalidRequest);
  // Either part of the time-out may be zero but not both: 0 s with 500000000 ns passes.
  if ((plan.timeout_seconds == 0 && plan.timeout_nanos == 0) || plan.output_limit == 0) return invalid;
  if (!check_stdin_payload(plan.payload)) return invalid;
  TRY(check_cli_capabilities(caps, plan.payload.kind, plan.record_version));
  for (int rule = 0; rule < 4; ++rule)
    for (const std::string& arg : plan.args)
      if (breaks_argument_rule(arg, rule)) return invalid;
  // Payload and marker must agree in both directions. Kind None with --invite-stdin among the
  // arguments gives false != true and is refused, as is a link without its marker.
  if ((plan.payload.kind == StdinPayloadKind::RendezvousPassword) != contains(plan.args, "--rendezvous-password=-") ||
      (plan.payload.kind == StdinPayloadKind::InviteLink) != contains(plan.args, "--invite-stdin"))
    return invalid;
  return {};
}

}  // namespace corvanta::app
