/*
 * Holds the dialog's states, jobs and results as plain values, with the functions that move a
 * model between them. The caller owns the model, runs each returned job and passes the result back
 * with the job's token. run_uninstall_job takes no model, so it can work on another thread; the
 * functions that change a model take no lock, so calls on the same model must not overlap.
 */
#pragma once
// The state machine behind the uninstall dialog: actions choose the next
// state and at most one job; a job's result is applied only while its token
// is still the model's.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/update/uninstall_platform.hpp"
#include "core/update/uninstall_report.hpp"

namespace corvanta::update {

inline constexpr std::string_view kUninstallInterrupted = "The uninstall was interrupted.";
inline constexpr std::string_view kLoginItemErrorPrefix = "Corvanta could not stop starting at login: ";

namespace uninstall_state {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct Outdated {
  std::optional<uint32_t> version;
  friend bool operator==(const Outdated&, const Outdated&) = default;
};
struct Blocked {
  std::vector<Blocker> blockers;
  // Derived from blockers when the state is made; decides whether UninstallAnyway may force the
  // removal.
  bool all_overridable = false;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct Confirm {
  // When true, model.helper must be set too, or Uninstall does nothing. When false, Uninstall goes
  // straight to the login item.
  bool helper_present = false;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Failed {
  std::string text;
  // Copied from the model at the moment of failure; it covers earlier runs since the last Finished
  // state, not just the one that failed.
  bool helper_may_have_acted = false;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Removing {
  friend bool operator==(const Removing&, const Removing&) = default;
};
struct Finished {
  std::vector<std::string> notes;
  // Set when the login item could not be removed; the uninstall still counts as finished.
  std::optional<std::string> login_error;
  bool integrations_skipped = false;
  bool integrations_removed = false;
  // An earlier run may have removed something, but none has completed since the last Finished
  // state.
  bool removed_some_before_failure = false;
  // A previous session completed the removal and this one did not repeat it.
  bool removed_earlier = false;
  friend bool operator==(const Finished&, const Finished&) = default;
};
}  // namespace uninstall_state
using UninstallState = std::variant<uninstall_state::Idle, uninstall_state::Checking, uninstall_state::Outdated,
                                    uninstall_state::Blocked, uninstall_state::Confirm, uninstall_state::Failed,
                                    uninstall_state::Removing, uninstall_state::Finished>;

// The numbers are the codes uninstall_action_from_code accepts, so they must run from 0 without
// gaps and end with Cancel.
enum class UninstallAction : uint8_t { Open = 0, Uninstall = 1, UninstallAnyway = 2, TryAgain = 3, Cancel = 4 };
std::optional<UninstallAction> uninstall_action_from_code(uint8_t code);

namespace uninstall_job {
struct Check {
  friend bool operator==(const Check&, const Check&) = default;
};
struct Run {
  std::string helper_path;
  uint32_t helper_version = 0;
  UninstallMode mode = UninstallMode::Remove;
  friend bool operator==(const Run&, const Run&) = default;
};
struct RemoveLoginItem {
  friend bool operator==(const RemoveLoginItem&, const RemoveLoginItem&) = default;
};
}  // namespace uninstall_job
struct UninstallJob {
  std::variant<uninstall_job::Check, uninstall_job::Run, uninstall_job::RemoveLoginItem> kind;
  // Copied unchanged into the job's result, where it is compared with the model's token.
  uint64_t token = 0;
  friend bool operator==(const UninstallJob&, const UninstallJob&) = default;
};

namespace uninstall_result {
struct Checked {
  AgentHelperLookup lookup;
  // Set only when lookup holds a found helper.
  std::optional<UninstallOutcome> outcome;
};
struct Ran {
  UninstallOutcome outcome;
};
struct LoginItemRemoved {
  std::optional<std::string> error;
};
}  // namespace uninstall_result
struct UninstallJobResult {
  std::variant<uninstall_result::Checked, uninstall_result::Ran, uninstall_result::LoginItemRemoved> kind;
  uint64_t token = 0;
};

struct UninstallModel {
  // Replaced by each completed removal run and otherwise kept, so a later session's Finished state
  // shows them again.
  std::vector<std::string> notes;
  // Set by a check that ends in Confirm or Blocked with a helper; cleared when a new check starts.
  std::optional<helper_lookup::Found> helper;
  UninstallState state;
  // Raised for each new job, for a cancel that takes effect and for a busy refusal. A result
  // counts only if it carries the current value.
  uint64_t token = 0;
  bool integrations_skipped = false;
  // Stays set across retries until a Finished state has reported it.
  bool helper_may_have_acted = false;
  bool integrations_removed = false;
  bool integrations_removed_before = false;
};

// A returned job must be run and its result applied, or be marked as interrupted; until then the
// model stays in Checking or Removing.
std::optional<UninstallJob> apply_uninstall_action(UninstallModel& model, UninstallAction action);
bool uninstall_action_starts_job(const UninstallModel& model, UninstallAction action);
void refuse_uninstall_while_busy(UninstallModel& model, std::string text);
void apply_uninstall_check(UninstallModel& model, uint64_t token, const uninstall_result::Checked& result);
std::optional<UninstallJob> apply_uninstall_result(UninstallModel& model, uint64_t token,
                                                   const uninstall_result::Ran& result);
void apply_login_item_removal(UninstallModel& model, uint64_t token, const uninstall_result::LoginItemRemoved& result);
// Applies any result by its kind; the next job, if one follows.
std::optional<UninstallJob> apply_uninstall_job_result(UninstallModel& model, const UninstallJobResult& result);
void mark_uninstall_interrupted(UninstallModel& model, uint64_t token);
UninstallJobResult run_uninstall_job(UninstallPlatform& platform, const UninstallJob& job);
UninstallState uninstall_view(const UninstallModel& model);

// A step runs (and the application is uninstalling) in these two states.
bool uninstall_step_runs(const UninstallState& state);

}  // namespace corvanta::update
