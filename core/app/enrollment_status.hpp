#pragma once
// The daemon program's durable enrollment record of an instance, as
// "mesh enrollment status" prints it, and the guarded recovery commands that
// name exactly the pending record that was read.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/enrollment_contract.hpp"
#include "core/base/expected.hpp"
#include "core/base/json.hpp"

namespace corvanta::app {

enum class EnrollmentStage : uint8_t { Attempt, IdentityBound, Verified };

enum class RecoveryAction : uint8_t {
  LoadOriginalIdentity,
  ResubmitOriginalInvite,
  RequestFreshInvitation,
  CompleteLocally,
  ReconcileConflict,
  UpgradeCli,
  ConfirmAbandonment,
};

namespace recovery {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Pending {
  OperationId operation_id{};
  uint32_t record_version = 0;
  EnrollmentStage stage = EnrollmentStage::Attempt;
  uint64_t age_seconds = 0;
  RecoveryAction action = RecoveryAction::LoadOriginalIdentity;
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Completed {
  OperationId operation_id{};
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct UnsupportedVersion {
  uint32_t record_version = 0;
  friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
};
struct Conflict {
  OperationId operation_id{};
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
}  // namespace recovery

using RecoveryState =
    std::variant<recovery::None, recovery::Pending, recovery::Completed, recovery::UnsupportedVersion, recovery::Conflict>;

struct EnrollmentRecoveryResult {
  uint32_t version = 0;
  std::string instance;
  RecoveryState state;
  friend bool operator==(const EnrollmentRecoveryResult&, const EnrollmentRecoveryResult&) = default;
};

// Whether the daemon program lets `action` appear at `stage`.
bool action_fits_stage(RecoveryAction action, EnrollmentStage stage);

Expected<std::vector<std::string>, CliContractError> enrollment_status_command(std::string_view instance);
Expected<EnrollmentRecoveryResult, CliContractError> parse_enrollment_status(std::string_view output,
                                                                             std::string_view instance);
// The state of a status object's keys; MalformedOutput when they do not fit.
Expected<RecoveryState, CliContractError> read_recovery_state(const json::Value& object);

// The arguments of "recover", "continue" or "abandon" for exactly this pending record.
Expected<std::vector<std::string>, CliContractError> enrollment_action_command(
    const CliCapabilities& capabilities, const EnrollmentRecoveryResult& status, std::string_view instance,
    const OperationId& expected_operation_id, std::string_view verb, bool confirmed);

// The record shows the enrollment of `args` completed.
bool pending_record_matches(const EnrollmentArgs& args, const EnrollmentRecoveryResult& status);
// A version-1 record of `instance` with no enrollment pending there.
bool pending_is_for_instance(const EnrollmentRecoveryResult& status, std::string_view instance);

}  // namespace corvanta::app
