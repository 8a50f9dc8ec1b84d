#pragma once
// The state of the current create, join or owner replacement as the pages
// show it.

#include <cstdint>
#include <string>
#include <variant>

#include "core/app/enrollment_status.hpp"
#include "core/app/join_failure.hpp"

namespace corvanta::app::workflow {

namespace phase {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Enrolling {
  std::string instance;
  bool creating = false;  // Create and ReplaceOwner; false for Join
  friend bool operator==(const Enrolling&, const Enrolling&) = default;
};
struct Saved {
  std::string instance;
  bool password_cache_unavailable = false;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Pending {
  EnrollmentRecoveryResult record;
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct OutcomeUnknown {
  std::string instance;
  friend bool operator==(const OutcomeUnknown&, const OutcomeUnknown&) = default;
};
struct Resolved {
  std::string instance;
  bool flag = false;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};
struct Refused {
  uint8_t kind = 0;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// `id` is the job's enrollment sequence; it alone tells two failures apart,
// so a failure can be dismissed by it.
struct Failed {
  std::string instance;
  JoinOutcome failure;
  JoinFailureText text;
  uint64_t id = 0;
  bool replacing = false;
  friend bool operator==(const Failed& a, const Failed& b) { return a.id == b.id; }
};
struct MigrationNeeded {
  friend bool operator==(const MigrationNeeded&, const MigrationNeeded&) = default;
};
}  // namespace phase

using EnrollmentPhase = std::variant<phase::Idle, phase::Enrolling, phase::Saved, phase::Pending, phase::OutcomeUnknown,
                                     phase::Resolved, phase::Refused, phase::Failed, phase::MigrationNeeded>;

}  // namespace corvanta::app::workflow
