/*
 * Runs enrollment jobs one at a time on a worker: creating a mesh, joining one, or replacing an
 * existing membership or owner. Each job is checked, turned into arguments, recorded as pending,
 * run through the services, and its outcome is translated into a phase for the pages. Pending
 * records, phase and replacement offer live in the shared workflow state and change through
 * change_state. The pending record must be written before the command runs, so that an interrupted
 * run can still be found by recovery.
 */
#include "src/app/workflow/enrollment_job.hpp"

#include <type_traits>
#include <variant>

#include "core/app/invite_link.hpp"
#include "core/app/join_failure.hpp"
#include "core/base/unicode_space.hpp"
#include "core/config/instance_name.hpp"
#include "core/rules/mesh_address.hpp"
#include "core/app/operation_token.hpp"
#include "src/app/workflow/projection_build.hpp"
#include "src/app/workflow/workflow_services.hpp"
#include "src/app/workflow/workflow_shared.hpp"

namespace corvanta::app::workflow {

namespace {

constexpr uint8_t kRefusedSuperseded = 0;
constexpr uint8_t kRefusedNoOperationId = 3;
constexpr uint8_t kRefusedInvalid = 4;
constexpr uint64_t kEnrollmentOutputLimit = 16384;
constexpr uint64_t kEnrollmentTimeoutSeconds = 60;

// With clear_offer the replacement offer goes in the same state change, so no reader sees the new
// phase beside an offer that no longer holds.
void set_phase(WorkflowShared& shared, EnrollmentPhase phase, bool clear_offer) {
  change_state(shared, [&](WorkflowState& state) {
    state.enrollment_phase = std::move(phase);
    if (clear_offer) state.replacement_offer.reset();
  });
}

// The output of a command that ran to its end, if the outcome carries one.
const CliCompleted* command_output(const EnrollmentOutcome& outcome) {
  const CommandOutcome* command = std::visit(
      [](const auto& o) -> const CommandOutcome* {
        using O = std::decay_t<decltype(o)>;
        // Only these three outcomes carry a command; for the others the visit yields null, and so
        // does the whole function.
        if constexpr (std::is_same_v<O, enrollment_outcome::StatusReported> ||
                      std::is_same_v<O, enrollment_outcome::Unconfirmed> ||
                      std::is_same_v<O, enrollment_outcome::JoinRejected>) {
          return &o.command;
        } else {
          return nullptr;
        }
      },
      outcome);
  if (!command) return nullptr;
  const auto* ended = std::get_if<CommandOutcome::Ended>(&command->state);
  return ended ? std::get_if<CliCompleted>(&ended->outcome) : nullptr;
}

// Refusals of a replacement target that does not fit the offer the pages showed.
std::optional<uint8_t> check_target(WorkflowShared& shared, const EnrollmentJob& job) {
  // The offer is copied out of the state, so the checks below, including the call into the
  // services, work on one consistent value.
  const std::optional<ReplacementOffer> offer =
      with_state(shared, [](const WorkflowState& state) { return state.replacement_offer; });
  const auto& target = job.target;
  const bool matches = target && offer && offer->instance == target->instance &&
                       offer->operation_id == target->operation_id;
  // Creating never takes a target, replacing an owner needs a matching owner offer, and joining
  // takes either no target or a matching offer that is not for an owner. Reading offer->owner is
  // valid because matches already implies that an offer exists.
  const bool fits = std::visit(
      [&](const auto& request) {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, mesh_request::Create>) {
          return !target;
        } else if constexpr (std::is_same_v<R, mesh_request::ReplaceOwner>) {
          return matches && offer->owner;
        } else {
          return !target || (matches && !offer->owner);
        }
      },
      job.request);
  if (!fits) return kRefusedInvalid;
  if (!target) return std::nullopt;
  // The offer can match and still be stale: if the instance's current operation is no longer the
  // one named in the target, the job is refused as superseded, not as invalid.
  if (!MeshOperation::is_current(shared.services->current_operation_id(target->instance), target->operation_id)) {
    return kRefusedSuperseded;
  }
  return std::nullopt;
}

// The phase an enrolled outcome ends in, from where the new mesh stands in
// the model's snapshot.
EnrollmentPhase settled_phase(const ModelSnapshot& snapshot, const std::string& instance,
                              bool password_cache_unavailable) {
  const std::optional<MeshDetail> detail = mesh_detail_of(snapshot, instance);
  if (!detail) return phase::Idle{};
  // A replacement is usable on the same terms as a fresh membership.
  if (detail->operation_running || detail->record.id != instance || !detail->membership_saved) {
    // The mesh is present but not settled: an operation still runs, the record belongs to another
    // id, or the membership is not saved. Any one of these keeps the phase from becoming Saved.
    return phase::Resolved{instance, true};
  }
  // A password the cache could not take is worth telling, whatever the
  // enrollment itself reported.
  return phase::Saved{instance, (password_cache_unavailable && mesh_has_password(snapshot, instance)) ||
                                    workflow::password_cache_unavailable(snapshot, instance)};
}

void enroll(WorkflowShared& shared, const EnrollmentJob& job) {
  WorkflowServices& services = *shared.services;
  // A target without the replace confirmation is refused too. This refusal leaves the replacement
  // offer in place, while a failed target check below drops it.
  if (!validate_mesh_request(job.request) || (job.target && !job.replace)) {
    set_phase(shared, phase::Refused{kRefusedInvalid}, false);
    return;
  }
  if (const std::optional<uint8_t> refused = check_target(shared, job)) {
    set_phase(shared, phase::Refused{*refused}, true);
    return;
  }
  const bool replacing = job.target.has_value();
  const bool joining = std::holds_alternative<mesh_request::Join>(job.request);
  const bool replacing_owner = std::holds_alternative<mesh_request::ReplaceOwner>(job.request);

  EnrollmentArgs args;
  args.output_limit = kEnrollmentOutputLimit;
  args.timeout_seconds = kEnrollmentTimeoutSeconds;
  args.replace = replacing;
  args.new_overlay = job.new_overlay;
  std::string base_name;
  if (const auto* create = std::get_if<mesh_request::Create>(&job.request)) {
    const CustomRendezvous rendezvous = default_rendezvous(create->rendezvous);
    args.display_name = create->display_name;
    args.request = CreateMesh{create->mesh_name, rendezvous.endpoint, rendezvous.password};
    base_name = create->mesh_name;
  } else if (const auto* join = std::get_if<mesh_request::Join>(&job.request)) {
    args.display_name = join->display_name;
    args.request = JoinMesh{join->invite};
    // An invitation gives no base name here, so new joins start from "mesh" and rely on
    // unique_instance_name to keep them apart.
    base_name = "mesh";
  } else {
    const auto& owner = std::get<mesh_request::ReplaceOwner>(job.request);
    std::optional<std::string> name;
    // A missing name stays missing, which is distinct from a name that is empty after trimming.
    if (owner.mesh_name) name = std::string(trim_unicode_space(*owner.mesh_name));
    args.request = ReplaceOwner{std::move(name), job.replace};
  }
  // A replacement keeps the instance it replaces; otherwise the name is made unique against the
  // meshes that exist now.
  args.instance = job.target ? job.target->instance : config::unique_instance_name(base_name, services.list_meshes());
  const std::string& instance = args.instance;

  // Drawn before any state changes, so a failure here leaves no pending enrollment behind.
  Expected<OperationId, std::string> operation_id = services.random_operation_id();
  if (!operation_id) {
    set_phase(shared, phase::Refused{kRefusedNoOperationId}, false);
    return;
  }
  args.operation_id = *operation_id;

  // Every join names its mesh in its failure text, from the link when it parses.
  std::optional<std::string> invite_mesh_name;
  std::optional<std::string> overlay_before;
  if (const auto* join = std::get_if<mesh_request::Join>(&job.request)) {
    auto link = parse_invite_link(join->invite.view());
    // A link that does not parse gives an empty name, not an absent one: the optional's presence
    // also marks the run as a join, which decides whether its output is logged.
    invite_mesh_name = link ? link->mesh_name : std::string();
  } else if (replacing_owner) {
    // Has to be read before the run, since the owner notice compares it with the address found
    // afterwards.
    overlay_before = services.read_overlay_ip(instance);
  }

  // The sequence number, pending record and Enrolling phase are set in one change, and notices
  // from earlier work are cleared. An older pending record for the same instance is overwritten.
  const uint64_t sequence = change_state(shared, [&](WorkflowState& state) {
    const uint64_t taken = ++state.enrollment_sequence;
    state.pending_enrollments.insert_or_assign(instance, PendingEnrollment{taken, args.operation_id, replacing, false});
    state.enrollment_phase = phase::Enrolling{instance, !joining};
    state.notice.reset();
    state.transfer_notice.reset();
    return taken;
  });

  // Runs outside change_state, so the state is not held by this job while the command works.
  const EnrollmentOutcome outcome = services.enroll_mesh(args);

  if (invite_mesh_name) {
    if (const CliCompleted* output = command_output(outcome)) services.log_enrollment_output(instance, *output);
  }

  // Outcomes not handled below, such as Unconfirmed, keep this phase, and with it their pending
  // record.
  EnrollmentPhase next = phase::OutcomeUnknown{instance};
  std::optional<ReplacementOffer> offer;
  std::optional<EnrollmentRecoveryResult> pending_record;
  std::shared_ptr<const ModelSnapshot> settled;
  std::optional<std::string> transfer_text;
  bool password_cache_unavailable = false;
  if (const auto* enrolled = std::get_if<enrollment_outcome::Enrolled>(&outcome)) {
    password_cache_unavailable = enrolled->password_locked;
    if (replacing_owner) transfer_text = owner_transfer_notice(overlay_before, services.read_overlay_ip(instance));
    // Enrolled sets no phase here; the snapshot is taken now and settled_phase judges it inside
    // the final change.
    settled = services.snapshot();
  } else if (const auto* pending = std::get_if<enrollment_outcome::StatusReported>(&outcome)) {
    pending_record = pending->status;
    next = phase::Pending{pending->status};
  } else if (const auto* rejected = std::get_if<enrollment_outcome::JoinRejected>(&outcome)) {
    JoinFailureText text = join_failure_text(*rejected->join, invite_mesh_name.value_or(""), "device");
    next = phase::Failed{instance, *rejected->join, std::move(text), sequence, replacing};
    if (replacing) {
      // A failed replacement can be tried again only with the operation that is current now, so
      // the new offer carries that token. Without a current operation no offer is made.
      if (const std::optional<OperationToken> current = services.current_operation_id(instance)) {
        offer = ReplacementOffer{instance, token_bytes(*current), false};
      }
    }
  } else if (const auto* refused = std::get_if<enrollment_outcome::Refused>(&outcome)) {
    next = phase::Refused{refused->code};
  } else if (std::holds_alternative<enrollment_outcome::LegacyDaemonRunning>(outcome)) {
    next = phase::MigrationNeeded{};
  }

  change_state(shared, [&](WorkflowState& state) {
    if (pending_record) state.recovery_states.insert_or_assign(instance, *pending_record);
    state.enrollment_phase = std::move(next);
    // Assigned even when empty, so any offer from before this run is withdrawn unless the
    // rejection above made a new one.
    state.replacement_offer = std::move(offer);
    if (settled) {
      state.enrollment_phase = settled_phase(*settled, instance, password_cache_unavailable);
      // The owner notice appears only if the mesh really reached Saved; a Resolved or Idle result
      // drops the text.
      if (std::holds_alternative<phase::Saved>(state.enrollment_phase)) state.transfer_notice = transfer_text;
    }
    // Checked last because settled_phase may have replaced the phase. Only an unknown outcome
    // keeps its pending record, which recovery needs.
    if (!std::holds_alternative<phase::OutcomeUnknown>(state.enrollment_phase)) state.pending_enrollments.erase(instance);
  });
}

}  // namespace

CustomRendezvous default_rendezvous(const std::optional<CustomRendezvous>& given) {
  if (given) return *given;
  return CustomRendezvous{rules::normalize_endpoint(rules::kDefaultRendezvousEndpoint, rules::kDefaultRendezvousPort),
                          SecretString()};
}

void mark_enrollment_interrupted(WorkflowShared& shared) {
  change_state(shared, [](WorkflowState& state) {
    // A job that threw before reaching Enrolling, or after its final phase was set, keeps the
    // phase it had.
    if (auto* enrolling = std::get_if<phase::Enrolling>(&state.enrollment_phase)) {
      state.enrollment_phase = phase::OutcomeUnknown{std::move(enrolling->instance)};
    }
  });
}

namespace {

// The forms drop what was typed once a job has ended, whatever became of it:
// a refused or failed run leaves the password on screen otherwise.
void end_enrollment_job(WorkflowShared& shared) {
  change_state(shared, [](WorkflowState& state) {
    ++state.action_counter;
    ++state.form_reset_stamp;
  });
}

}  // namespace

void enroll_device_job(WorkflowShared& shared, const EnrollmentJob& job) {
  // A job that arrives while the application is stopping is skipped without a phase of its own,
  // but the forms are still reset.
  if (!shared.exit.stopping()) enroll(shared, job);
  end_enrollment_job(shared);
}

// Takes jobs until the channel is closed, which ends the loop; closing also discards jobs still
// queued. An exception is absorbed per job, so one failure does not stop the thread or leave the
// enrollment slot taken.
void enrollment_worker(Receiver<EnrollmentJob> jobs, std::shared_ptr<WorkflowShared> shared) {
  while (std::optional<EnrollmentJob> job = jobs.receive()) {
    shared->counts.job_started();
    try {
      enroll_device_job(*shared, *job);
    } catch (...) {
      // The job's run may have gone either way; recovery finds it pending.
      mark_enrollment_interrupted(*shared);
      end_enrollment_job(*shared);
    }
    // Set by the submitter; only this thread clears it, after the job.
    shared->enrollment.release();
    end_job(*shared);
  }
}

}  // namespace corvanta::app::workflow
