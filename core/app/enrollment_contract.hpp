#pragma once
// The command contract with the daemon program for creating, joining and
// replacing a membership: the capability record it prints, the plans of its
// runs and the gate every plan passes. Secrets go only on standard input.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/cli_run.hpp"
#include "core/app/name_limits.hpp"
#include "core/base/expected.hpp"
#include "core/base/secret.hpp"

namespace corvanta::app {

// Codes are stable: the runner carries them as one byte.
enum class CliContractError : uint8_t {
  CliFailed = 0,
  MalformedOutput = 1,
  LimitExceeded = 2,
  UnsupportedContract = 3,
  PasswordStdinUnsupported = 4,
  InviteStdinUnsupported = 5,
  RecordVersionUnsupported = 6,
  GuardedRecoveryUnsupported = 7,
  InvalidRequest = 8,
};

inline constexpr size_t kCliOutputLimit = 16384;
inline constexpr size_t kStdinPayloadLimit = 65535;
inline constexpr size_t kMaxRecordVersions = 16;

// The enrollment refusal a plan builder gives (the enrollment outcome's kind 4).
inline constexpr uint8_t kEnrollmentInvalidRequest = 4;

using OperationId = std::array<uint8_t, 16>;

struct CreateMesh {
  std::string mesh_name;
  std::string rendezvous;  // left off the command line when empty
  std::optional<SecretString> password;
};
struct JoinMesh {
  SecretString invite;
};
struct ReplaceOwner {
  std::optional<std::string> mesh_name;
  bool replace_requested = false;
};

// One create, join or owner-replacement run as the enrollment asks for it.
struct EnrollmentArgs {
  std::string instance;
  std::string display_name;  // empty: not given
  std::variant<CreateMesh, JoinMesh, ReplaceOwner> request;
  uint64_t output_limit = kCliOutputLimit;
  uint64_t timeout_seconds = 60;
  uint32_t timeout_nanos = 0;
  OperationId operation_id{};
  bool replace = false;
  bool new_overlay = false;
};
using EnrollmentRequest = EnrollmentArgs;
using EnrollmentPlan = CliRunPlan;

std::string collect_hex_string(std::span<const uint8_t> bytes);

std::vector<std::string> capabilities_command();
std::vector<std::string> create_mesh_command(std::string_view instance, std::string_view mesh_name,
                                             std::string_view display_name, std::string_view rendezvous);
std::vector<std::string> create_mesh_command_stdin(std::string_view instance, std::string_view mesh_name,
                                                   std::string_view display_name, std::string_view rendezvous,
                                                   bool password_on_stdin);
std::vector<std::string> join_mesh_command(std::string_view instance, std::string_view display_name, bool replace);
std::vector<std::string> replace_owner_command(std::string_view instance, const std::optional<std::string>& mesh_name,
                                               bool new_overlay);

// A mesh name the daemon program accepts for a replacement: not blank, at
// most 48 bytes, no C0 or C1 control character.
bool is_valid_mesh_name(std::string_view name);

bool check_stdin_payload(const StdinPayload& payload);

// The plan of one enrollment run, or kEnrollmentInvalidRequest.
Expected<EnrollmentPlan, uint8_t> build_enrollment_plan(const EnrollmentArgs& args);

Expected<CliCapabilities, CliContractError> parse_cli_capabilities(bool failed, std::string_view output);
Expected<void, CliContractError> check_cli_capabilities(const CliCapabilities& capabilities,
                                                        StdinPayloadKind kind,
                                                        std::optional<uint32_t> record_version);
Expected<void, CliContractError> check_guarded_recovery(const CliCapabilities& capabilities);
Expected<void, CliContractError> validate_cli_plan(const CliRunPlan& plan, const CliCapabilities& capabilities);

}  // namespace corvanta::app
