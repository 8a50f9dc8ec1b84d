#pragma once
// The model's side of one create, join or owner-replacement run of the daemon
// program: the instance is held busy for the run, the daemon program's
// enrollment record is read before and after it, the command can be
// cancelled, and a confirmed enrollment is recorded as a mesh entry.

#include <cstdint>
#include <memory>
#include <variant>

#include "core/app/app_model.hpp"
#include "core/app/enrollment_contract.hpp"
#include "core/app/enrollment_services.hpp"
#include "core/app/enrollment_status.hpp"
#include "core/app/join_failure.hpp"

namespace corvanta::app {

// How the command of an enrollment went.
struct CommandOutcome {
  struct NotRun {  // resumed without running the command again
    friend bool operator==(const NotRun&, const NotRun&) = default;
  };
  struct Refused {  // refused before it started
    uint8_t code = 0;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Ended {
    CliOutcome outcome;
    friend bool operator==(const Ended&, const Ended&) = default;
  };
  std::variant<NotRun, Refused, Ended> state;
  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

namespace enrollment_outcome {
struct Enrolled {
  std::shared_ptr<const config::PeerSettings> settings;
  bool password_locked = false;
};
struct StatusReported {
  EnrollmentRecoveryResult status;
  CommandOutcome command;
};
struct Unconfirmed {
  CommandOutcome command;
};
struct JoinRejected {
  std::shared_ptr<const JoinOutcome> join;
  CommandOutcome command;
};
struct Refused {
  uint8_t code = 0;
};
struct LegacyDaemonRunning {};
}  // namespace enrollment_outcome

using EnrollmentOutcome =
    std::variant<enrollment_outcome::Enrolled, enrollment_outcome::StatusReported, enrollment_outcome::Unconfirmed,
                 enrollment_outcome::JoinRejected, enrollment_outcome::Refused,
                 enrollment_outcome::LegacyDaemonRunning>;

// Refusal codes beside the plan builder's: superseded, busy, invalid, unsupported.
inline constexpr uint8_t kEnrollmentSuperseded = 0;
inline constexpr uint8_t kEnrollmentBusy = 2;
inline constexpr uint8_t kEnrollmentUnsupported = 5;

inline constexpr std::string_view kEnrollingProgress = "Enrolling…";
inline constexpr std::string_view kCancellingProgress = "Cancelling…";
inline constexpr std::string_view kLegacyDaemonNotice =
    "A legacy privileged daemon is running. Stop it with its matching administrator CLI before starting this mesh.";

// Blocks for the whole run; call it on the enrollment's own job thread.
EnrollmentOutcome enroll_mesh(AppModel& model, const EnrollmentRequest& request, EnrollmentRunner& runner,
                              EnrollmentStatusQuery& status_query, const CliCapabilities& capabilities);

}  // namespace corvanta::app
