/*
 * Reads the enrollment record the daemon program prints for an instance and builds the commands
 * that act on a pending one. Output passes a size check, then a JSON read, then a state read, and
 * only then the checks on version, instance and pending action. A recovery command is built from
 * such a record and repeats those checks, because the record is a plain struct that can be filled
 * by other means. The last two predicates answer yes or no about a record without giving a reason.
 */
#include "core/app/enrollment_status.hpp"

#include <array>
#include <optional>

#include "core/app/cli_output_reader.hpp"
#include "core/base/error.hpp"
#include "core/config/instance_name.hpp"

namespace corvanta::app {
namespace {

// The order must match EnrollmentStage, because a word's position is cast to the enumerator:
// "verified" at index 2 becomes Verified.
constexpr std::array<std::string_view, 3> kStageWords{"attempt", "identity_bound", "verified"};
// Same rule for RecoveryAction: "complete_locally" at index 3 becomes CompleteLocally. A new
// action needs its word at the same position.
constexpr std::array<std::string_view, 7> kActionWords{
    "load_original_identity", "resubmit_original_invite", "request_fresh_invitation", "complete_locally",
    "reconcile_conflict",     "upgrade_cli",              "confirm_abandonment"};

const auto kMalformed = std::unexpected(CliContractError::MalformedOutput);

// Matches whole words with case respected; a value that is not a string and an unknown word both
// give nullopt.
template <typename T, size_t N>
std::optional<T> word_index(const json::Value& value, const std::array<std::string_view, N>& words) {
  const std::string* text = value.as_string();
  if (!text) return std::nullopt;
  for (size_t i = 0; i < N; ++i)
    if (*text == words[i]) return static_cast<T>(i);
  return std::nullopt;
}

// A member the state needs: present once.
const json::Value* member(const json::ObjectReader& reader, std::string_view key) {
  // The reader's own error is dropped: callers treat null as malformed output.
  auto value = reader.required(key);
  return value ? *value : nullptr;
}

// Takes null so that a lookup can be passed straight in. The id is an array of exactly 16 integers
// from 0 to 255, not a hex string; 256 or a 17th entry refuses it.
std::optional<OperationId> read_operation_id(const json::Value* value) {
  if (!value || !value->is_array() || value->as_array()->size() != 16) return std::nullopt;
  OperationId id{};
  for (size_t i = 0; i < 16; ++i) {
    auto byte = (*value->as_array())[i].as_u64();
    if (!byte || *byte > 255) return std::nullopt;
    id[i] = static_cast<uint8_t>(*byte);
  }
  return id;
}

// The version is judged first, so a version 2 record reports RecordVersionUnsupported even when
// its action does not fit its stage.
Expected<void, CliContractError> check_pending(const recovery::Pending& pending) {
  if (pending.record_version != 1) return std::unexpected(CliContractError::RecordVersionUnsupported);
  if (!action_fits_stage(pending.action, pending.stage)) return kMalformed;
  return {};
}

// The name is parsed as well as compared, since two equal but invalid names must not pass.
bool names_instance(const EnrollmentRecoveryResult& status, std::string_view instance) {
  return status.version == 1 && status.instance == instance && config::parse_instance_name(instance).has_value();
}

}  // namespace

bool action_fits_stage(RecoveryAction action, EnrollmentStage stage) {
  switch (action) {
    case RecoveryAction::LoadOriginalIdentity:
      return stage == EnrollmentStage::Attempt;
    case RecoveryAction::ResubmitOriginalInvite:
    case RecoveryAction::RequestFreshInvitation:
      return stage == EnrollmentStage::IdentityBound;
    case RecoveryAction::CompleteLocally:
      return stage == EnrollmentStage::Verified;
    // Reconciling a conflict, upgrading and abandoning are possible at every stage.
    default:
      return true;
  }
}

Expected<std::vector<std::string>, CliContractError> enrollment_status_command(std::string_view instance) {
  // Checked before the name becomes part of an argument.
  if (!config::parse_instance_name(instance)) return std::unexpected(CliContractError::InvalidRequest);
  return std::vector<std::string>{"mesh", "enrollment", "status", "--instance=" + std::string(instance), "-o", "json"};
}

// The state word decides which other keys are needed, so the order of the branches matters: "none"
// and "unsupported_version" return before the operation id is read, as they need none.
Expected<RecoveryState, CliContractError> read_recovery_state(const json::Value& object) {
  auto reader = json::ObjectReader::of(object);
  if (!reader) return kMalformed;
  const json::Value* tag = member(*reader, "state");
  const std::string* word = tag ? tag->as_string() : nullptr;
  if (!word) return kMalformed;
  if (*word == "none") return recovery::None{};
  if (*word == "unsupported_version") {
    const json::Value* version = member(*reader, "record_version");
    auto record_version = version ? read_u32(*version) : std::nullopt;
    if (!record_version) return kMalformed;
    return recovery::UnsupportedVersion{*record_version};
  }
  auto operation_id = read_operation_id(member(*reader, "operation_id"));
  if (!operation_id) return kMalformed;
  if (*word == "completed") return recovery::Completed{*operation_id};
  if (*word == "conflict") return recovery::Conflict{*operation_id};
  if (*word != "pending") return kMalformed;
  const json::Value* version = member(*reader, "record_version");
  const json::Value* stage = member(*reader, "stage");
  const json::Value* age = member(*reader, "age_seconds");
  const json::Value* action = member(*reader, "action");
  // All four lookups must be tested before the dereferences below.
  if (!version || !stage || !age || !action) return kMalformed;
  auto record_version = read_u32(*version);
  auto stage_value = word_index<EnrollmentStage>(*stage, kStageWords);
  auto age_value = age->as_u64();
  auto action_value = word_index<RecoveryAction>(*action, kActionWords);
  if (!record_version || !stage_value || !age_value || !action_value) return kMalformed;
  return recovery::Pending{*operation_id, *record_version, *stage_value, *age_value, *action_value};
}

Expected<EnrollmentRecoveryResult, CliContractError> parse_enrollment_status(std::string_view output,
                                                                             std::string_view instance) {
  // Exactly 16384 bytes still passes.
  if (output.size() > kCliOutputLimit) return std::unexpected(CliContractError::LimitExceeded);
  auto object = read_single_object(output);
  if (!object) return kMalformed;
  auto reader = json::ObjectReader::of(*object);
  const json::Value* version = member(*reader, "version");
  const json::Value* named = member(*reader, "instance");
  auto version_value = version ? read_u32(*version) : std::nullopt;
  if (!version_value || !named || !named->is_string()) return kMalformed;
  // Read before the record is built: a failure returned from inside its
  // initialiser would skip destroying the members already made.
  // Read before the record is built: a failure returned from inside its
  // initialiser would skip destroying the members already made.
  RecoveryState state = TRY(read_recovery_state(*object));
  EnrollmentRecoveryResult status{*version_value, *named->as_string(), std::move(state)};
  // Comes after the state is read, so output with another version and an unreadable state reports
  // MalformedOutput, not UnsupportedContract.
  if (status.version != 1) return std::unexpected(CliContractError::UnsupportedContract);
  // An answer about a different instance is refused even if it is well formed.
  if (status.instance != instance || !config::parse_instance_name(instance))
    return std::unexpected(CliContractError::InvalidRequest);
  if (const auto* pending = std::get_if<recovery::Pending>(&status.state)) TRY(check_pending(*pending));
  return status;
}

// Returns arguments only for a pending record whose operation id is the one the caller expects.
// The first failed check decides the error.
Expected<std::vector<std::string>, CliContractError> enrollment_action_command(
    const CliCapabilities& capabilities, const EnrollmentRecoveryResult& status, std::string_view instance,
    const OperationId& expected_operation_id, std::string_view verb, bool confirmed) {
  TRY(check_guarded_recovery(capabilities));
  if (status.version != 1) return std::unexpected(CliContractError::UnsupportedContract);
  const auto invalid = std::unexpected(CliContractError::InvalidRequest);
  if (!names_instance(status, instance)) return invalid;
  const auto* pending = std::get_if<recovery::Pending>(&status.state);
  if (!pending) return invalid;
  TRY(check_pending(*pending));
  // Ties the command to the record the caller decided on; if another enrollment has taken its
  // place, nothing is built.
  if (pending->operation_id != expected_operation_id) return invalid;
  if (verb != "recover" && verb != "continue" && verb != "abandon") return invalid;
  // "recover" alone goes ahead without confirmation.
  if (verb != "recover" && !confirmed) return invalid;
  // Only "continue" sends an invite on standard input, so only it needs that capability.
  if (verb == "continue" && !capabilities.invite_stdin)
    return std::unexpected(CliContractError::InviteStdinUnsupported);

  std::vector<std::string> args{"mesh", "enrollment", std::string(verb), "--instance=" + std::string(instance),
                                "--expect-operation-id=" + collect_hex_string(expected_operation_id)};
  if (verb == "abandon") args.emplace_back("--yes");
  // The flag only announces the invite; its text is not among these arguments and must be supplied
  // separately.
  if (verb == "continue") {
    args.emplace_back("--fresh-invitation");
    args.emplace_back("--invite-stdin");
  }
  return args;
}

// True only for a completed record with the same operation id; a record still pending under that
// id gives false.
bool pending_record_matches(const EnrollmentArgs& args, const EnrollmentRecoveryResult& status) {
  const auto* completed = std::get_if<recovery::Completed>(&status.state);
  return names_instance(status, args.instance) && completed && completed->operation_id == args.operation_id;
}

// Accepts a completed record of any operation. Pending, conflicting and unsupported records all
// give false.
bool pending_is_for_instance(const EnrollmentRecoveryResult& status, std::string_view instance) {
  return names_instance(status, instance) &&
         (std::holds_alternative<recovery::None>(status.state) ||
          std::holds_alternative<recovery::Completed>(status.state));
}

}  // namespace corvanta::app
