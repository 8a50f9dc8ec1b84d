/*
 * Enrolls one instance by running an external command and then checking its effect against the
 * enrollment status and the configuration file. enroll_mesh vets the request first; an Enrollment
 * then claims the instance in begin, works out the result in decide and gives the claim back in
 * close. The command's own word is not enough for success: a matching pending record must be seen
 * twice and the configuration must load. Another operation may take over, or the application may
 * begin to quit, at any point, so ownership is tested again after slow steps. The calling thread
 * is blocked until the command has ended.
 */
#include "core/app/enroll_mesh.hpp"

#include <algorithm>
#include <limits>

#include "core/app/mesh_entry.hpp"
#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/lifecycle/retry.hpp"
#include "core/app/settings/settings_save.hpp"
#include "core/base/log.hpp"
#include "core/config/config_file.hpp"
#include "core/config/config_transaction.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
namespace outcome = enrollment_outcome;

// The length of one wait for the command, and so roughly the longest delay before a lost operation
// or a passed deadline is noticed.
constexpr Clock::Duration kCancelPoll = 50ms;
// The runner ends a command at the plan's time-out on its own. The model's
// deadline comes this much earlier (at most a quarter of the time-out), so the
// model cancels first and the entry says "Cancelling…" instead of the command
// just ending under it.
constexpr Clock::Duration kDeadlineLead = 1s;

// A time-out of 60 s gives a deadline of 59 s, and one of 2 s gives 1.5 s. The two rules meet at 4
// s.
Clock::Duration model_deadline_after(Clock::Duration timeout) { return timeout - std::min(kDeadlineLead, timeout / 4); }

// What the entry held when the enrollment began, for rebasing and restoring it.
struct KeptEntry {
  // False when the instance had no entry. The other fields then keep their defaults, and
  // record_mesh inserts an entry instead of updating one.
  bool existed = false;
  config::PeerSettings draft;
  std::optional<SecretString> pending_password;
  std::map<uint8_t, uint64_t> edited_groups;
  std::shared_ptr<DaemonLink> daemon_handle;
  bool attach_pending = false;
};

// Lets the operation cancel the running command. It shares ownership of the child, so a cancel
// that arrives as the wait loop returns still has a live object to call.
class ChildCancel final : public CancelHandle {
 public:
  explicit ChildCancel(std::shared_ptr<CliChild> child) : child_(std::move(child)) {}
  void cancel() override { child_->cancel_cli_run(); }

 private:
  std::shared_ptr<CliChild> child_;
};

// Drops the connection state a mesh had with its previous membership.
void reset_connection_state(MeshEntry& entry) {
  renew_mesh_context(entry);
  reset_retry_bookkeeping(entry);
  entry.runtime.members.reset();
  entry.runtime.self_peer_id.reset();
}

class Enrollment {
 public:
  Enrollment(AppModel& model, const EnrollmentRequest& request, EnrollmentRunner& runner,
             EnrollmentStatusQuery& status_query, const CliCapabilities& capabilities)
      : model_(model), context_(model.context()), request_(request), instance_(request.instance), runner_(runner),
        status_query_(status_query), capabilities_(capabilities) {}

  // close gives back what begin claimed, so it must not run when begin failed: that would release
  // the claim of the operation already at work.
  EnrollmentOutcome run(const EnrollmentPlan& plan) {
    if (!begin()) return outcome::Refused{kEnrollmentBusy};
    EnrollmentOutcome result = decide(plan);
    return close(std::move(result));
  }

 private:
  bool quitting() const { return context_.exit_preparation && context_.exit_preparation->exit_preparation_begun(); }
  // Valid only for the moment it is asked, and only after begin has filled op_.
  bool still_ours() const { return op_->current() && !quitting(); }

  // The busy test and the claim are made in one state update, so two requests for the same
  // instance cannot both pass the test.
  bool begin() {
    std::optional<OperationToken> token = update_state(model_, [&](ModelState& state) -> std::optional<OperationToken> {
      MeshEntry* entry = state.find(instance_);
      if (state.busy_instances.contains(instance_) || (entry && entry->operation.progress)) return std::nullopt;
      if (entry) {
        begin_mesh_operation(*entry, std::string(kEnrollingProgress), request_.replace);
        // Taken in the same update as the claim, so a later edit by the user shows up as a
        // difference from this copy. apply_enrolled_config relies on that.
        kept_ = KeptEntry{true,
                          entry->settings.draft,
                          entry->settings.pending_password,
                          entry->settings.edited_groups,
                          entry->runtime.daemon_handle,
                          entry->runtime.attach_pending};
      }
      OperationToken fresh{state.next_serial(), 1};
      // Kept in the model by instance name because a first enrollment has no entry to hold it.
      state.pending_operations[instance_] = PendingOperation{fresh, nullptr};
      state.busy_instances.insert(instance_);
      return fresh;
    });
    if (!token) return false;
    op_.emplace(model_, instance_, *token);
    return true;
  }

  // Compares the status and the configuration block before and after the command. What cannot be
  // settled either way is reported as Unconfirmed, since the command may have taken effect.
  EnrollmentOutcome decide(const EnrollmentPlan& plan) {
    auto before = status_query_.query_enrollment_status(instance_);
    if (!before) return outcome::Unconfirmed{{CommandOutcome::NotRun{}}};
    // Returned as reported, before the daemon or the connection state is touched.
    if (!pending_is_for_instance(*before, instance_)) return outcome::StatusReported{*before, {CommandOutcome::NotRun{}}};

    const config::ConfigContext config_ref{config::config_file_path(context_.home), instance_};
    auto text = config::read_config_text(config_ref.config_path);
    if (!text) return outcome::Unconfirmed{{CommandOutcome::NotRun{}}};
    const std::optional<config::BlockIdentity> block_before = config::find_peer_block(text->text, instance_);
    // A pending record that already matches the request means the command need not run again; only
    // the recording in the model is left.
    const bool resumed = pending_record_matches(request_, *before);
    // A new enrollment must find no block and a replacement must find one. A resumed request is
    // exempt, because its block may already have been written.
    if (!resumed && block_before.has_value() != request_.replace) return outcome::Refused{kEnrollmentInvalidRequest};
    if (!still_ours()) return outcome::Refused{kEnrollmentSuperseded};

    CommandOutcome command{CommandOutcome::NotRun{}};
    if (!resumed) {
      if (request_.replace) {
        detach_for_replacement();
        // Set before the daemon is stopped, so that close also repairs the run state when the stop
        // fails.
        detached_ = true;
        // Without a link in the entry a daemon may still be running, so a new link is made to stop
        // it.
        std::shared_ptr<DaemonLink> link = kept_.daemon_handle ? kept_.daemon_handle : new_daemon_link(model_, instance_);
        if (auto stopped = link->stop_daemon(); !stopped) {
          if (std::holds_alternative<DaemonLinkError::LegacyPrivileged>(stopped.error().kind))
            return outcome::LegacyDaemonRunning{};
          return outcome::Refused{kEnrollmentBusy};
        }
      }
      command = run_enrollment_command(plan);
    }

    // Asked again whatever the command reported, because the result rests on what is now recorded.
    auto after = status_query_.query_enrollment_status(instance_);
    if (!after || !still_ours()) return outcome::Unconfirmed{command};
    if (!pending_is_for_instance(*after, instance_)) return outcome::StatusReported{*after, command};
    if (const auto* refused = std::get_if<CommandOutcome::Refused>(&command.state))
      return outcome::Refused{refused->code};

    const auto* ended = std::get_if<CommandOutcome::Ended>(&command.state);
    const bool recorded = pending_record_matches(request_, *after);
    // A matching record outranks the command's output; the output is read as a rejection only when
    // there is no such record.
    if (ended && !recorded) {
      if (auto join = parse_join_outcome(request_, ended->outcome)) {
        auto block_after = config::read_instance_block(config_ref);
        if (!block_after) return outcome::Unconfirmed{command};
        // The join counts as rejected only if the block is what it was before, or is still absent.
        // A changed block means the command did something, so the result stays unconfirmed.
        if (*block_after == block_before)
          return outcome::JoinRejected{std::make_shared<const JoinOutcome>(std::move(*join)), command};
        return outcome::Unconfirmed{command};
      }
    }
    return record_mesh(recorded, command);
  }

  // Brings the enrolled configuration into the model. The entry is written only after the
  // configuration has loaded, the record was confirmed and ownership was tested.
  EnrollmentOutcome record_mesh(bool recorded, const CommandOutcome& command) {
    const config::PeerSettings starting = config::default_peer_settings(instance_);
    auto load = load_instance(model_, instance_, starting);
    const auto* loaded = load ? std::get_if<LoadedInstance>(&*load) : nullptr;
    if (!loaded || loaded->no_member_list || loaded->settings.rendezvous_endpoints.empty())
      return outcome::Unconfirmed{command};
    if (!recorded) return outcome::Unconfirmed{command};
    // The record may have changed while the configuration was being loaded, so it is matched once
    // more before the settings are taken as belonging to this request.
    auto confirm = status_query_.query_enrollment_status(instance_);
    if (!confirm || !pending_record_matches(request_, *confirm)) return outcome::Unconfirmed{command};
    if (!still_ours()) return outcome::Unconfirmed{command};

    if (!kept_.existed) {
      auto cache = config::mesh_cache_dir(context_.cache_root, instance_);
      // A result that tests true here is a failure; an empty one means the entry was inserted.
      if (insert_mesh_entry(model_, instance_, starting, *loaded, cache, op_->token()))
        return outcome::Unconfirmed{command};
    } else {
      const std::string_view password = loaded->config.password.view();
      // Tried before the model update, which then sets the password and its cache state together.
      PasswordCacheStatus stored = context_.password_cache
                                       ? context_.password_cache->try_store_cached_password(password, instance_)
                                       : PasswordCacheStatus::Unavailable;
      apply_enrolled_config(*loaded, stored);
    }
    const bool password_locked = op_->read([](const MeshEntry& entry) {
                                      return entry.settings.password_cache_state == PasswordCacheState::Locked;
                                    })
                                     .value_or(false);
    record_enrollment_result(loaded->settings, password_locked);
    if (!still_ours() || !select_enrolled_mesh()) return outcome::Unconfirmed{command};
    // Only noted here, because the invitation has to wait until close has released the instance. A
    // joined or replaced mesh is not owed one.
    first_device_owed_ = !kept_.existed && std::holds_alternative<CreateMesh>(request_.request);
    return outcome::Enrolled{std::make_shared<const config::PeerSettings>(loaded->settings), password_locked};
  }

  CommandOutcome refuse_command(uint8_t code) {
    if (op_->end()) refresh_mesh_list(model_);
    return {CommandOutcome::Refused{code}};
  }

  CommandOutcome run_enrollment_command(const EnrollmentPlan& plan) {
    if (!op_->current()) return refuse_command(kEnrollmentSuperseded);
    if (quitting()) return refuse_command(kEnrollmentBusy);
    if (!validate_cli_plan(plan, capabilities_)) return refuse_command(kEnrollmentInvalidRequest);
    const Clock& clock = *context_.clock;
    // The bound keeps the conversion and the sum below from overflowing. On a nanosecond clock a
    // quarter of the range is about 73 years.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(Clock::Duration::max()).count() / 4;
    if (request_.timeout_seconds > static_cast<uint64_t>(longest)) return refuse_command(kEnrollmentInvalidRequest);
    const Clock::Instant deadline =
        clock.now() + model_deadline_after(std::chrono::duration_cast<Clock::Duration>(
                          std::chrono::seconds(request_.timeout_seconds) + std::chrono::nanoseconds(request_.timeout_nanos)));
    // A context without exit preparation yields no permit, so the command is refused, although
    // quitting() reports false for it.
    std::optional<OperationPermit> permit =
        context_.exit_preparation ? context_.exit_preparation->try_begin_operation() : std::nullopt;
    if (!permit) return refuse_command(kEnrollmentBusy);
    // Last test before a process exists; the operation may have been superseded while the plan and
    // the permit were dealt with.
    if (!op_->current()) return refuse_command(kEnrollmentSuperseded);
    auto started = runner_.run_cli_with_stdin(*permit, plan, capabilities_);
    if (!started) return refuse_command(cli_refusal_code(started.error()));

    std::shared_ptr<CliChild> child = std::move(*started);
    auto handle = std::make_shared<ChildCancel>(child);
    // The handle can be registered only once the child exists. If the operation no longer accepts
    // it, the child is cancelled at once, as no one else could reach it.
    bool cancel_requested = !op_->hold_cancel(handle);
    if (cancel_requested) request_cancel(*child, handle);
    const uint32_t poll_nanos = static_cast<uint32_t>(std::chrono::nanoseconds(kCancelPoll).count());
    while (true) {
      // The loop is left only when the command has ended, even after a cancel, so decide does not
      // read the status while the command is still at work.
      if (auto ended = child->cli_wait_timeout(0, poll_nanos)) {
        op_->release_cancel(handle);
        return {CommandOutcome::Ended{std::move(*ended)}};
      }
      // cancel_requested makes this happen once; later rounds just wait for the end.
      if (!cancel_requested && (!still_ours() || clock.now() > deadline)) {
        cancel_requested = true;
        request_cancel(*child, handle);
      }
    }
  }

  // The child is cancelled first, regardless of the model. The entry is updated through the held
  // handle, so that a newer operation's progress text is not overwritten.
  void request_cancel(CliChild& child, const std::shared_ptr<CancelHandle>& handle) {
    child.cancel_cli_run();
    op_->update_while_holding(handle, [](MeshEntry& entry) {
      entry.operation.progress = std::string(kCancellingProgress);
      entry.settings.settings_status.state = SettingsStatus::Cleared{};
    });
  }

  // The entry shows Connecting from here until apply_enrolled_config or close sets another state.
  void detach_for_replacement() {
    op_->update([](MeshEntry& entry) {
      reset_connection_state(entry);
      entry.runtime.run_state.state = MeshRunState::Connecting{};
    });
  }

  void apply_enrolled_config(const LoadedInstance& loaded, PasswordCacheStatus stored) {
    Effects effects;
    op_->update([&](MeshEntry& entry) {
      // An unchanged field means the user did not touch it during the enrollment, so its edit mark
      // is dropped; a newer edit keeps the mark. The comparison must come before rebase_draft,
      // which works on the same draft.
      if (entry.settings.draft.rendezvous_endpoints == kept_.draft.rendezvous_endpoints)
        entry.settings.edited_rendezvous_endpoints.reset();
      if (entry.settings.draft.mesh_name == kept_.draft.mesh_name) entry.settings.mesh_name_edited = false;
      rebase_draft(entry, kept_.draft, loaded.settings, kept_.edited_groups, false);
      entry.settings.loaded = loaded.settings;
      const std::string_view password = loaded.config.password.view();
      entry.settings.password_cache_state = password_cache_state_for(stored, password);
      entry.settings.stored_password = loaded.config.password;
      // Only the password that was already pending at the start is dropped. One typed during the
      // enrollment differs from it and stays.
      if (entry.settings.pending_password && kept_.pending_password &&
          *entry.settings.pending_password == *kept_.pending_password)
        entry.settings.pending_password.reset();
      reset_connection_state(entry);
      entry.membership = membership_of(loaded);
      // The old flag is cleared before it is replaced, so a holder of it sees that its
      // configuration is out of date, while the new flag starts out true.
      if (entry.config_current) entry.config_current->store(false);
      entry.config_current = std::make_shared<std::atomic<bool>>(true);
      entry.no_member_list = false;
      entry.config_mesh_id = loaded.config.mesh_id;
      // The new membership was never launched.
      forget_launched_settings(effects, entry);
      entry.runtime.run_state.state = MeshRunState::Stopped{};
    });
    // Effects are gathered inside the update and run after it has returned.
    effects.run(model_, instance_);
  }

  // The cache write runs unlocked; its failure is part of the saved status.
  void record_enrollment_result(const config::PeerSettings& settings, bool password_locked) {
    // No value means there is no entry to read for this operation any more, so nothing is written.
    std::optional<config::MeshCacheDir> cache = op_->read([](const MeshEntry& entry) { return entry.paths.cache; });
    if (!cache) return;
    const bool cache_failed = !config::write_peer_settings_cache(*cache, settings).has_value();
    op_->update([&](MeshEntry& entry) {
      entry.settings.settings_status.state = SettingsStatus::Saved{
          cache_failed, password_locked ? PasswordCacheStatus::Locked : PasswordCacheStatus::Stored};
    });
  }

  // False when the operation was superseded meanwhile.
  bool select_enrolled_mesh() {
    // Copies are returned so that the file is written outside the update. This write takes the
    // draft, not the loaded settings, so it replaces what record_enrollment_result stored and
    // includes edits that the rebase kept.
    auto shown = op_->update([&](MeshEntry& entry, ModelState& state) {
      state.selected_mesh_id = instance_;
      state.selected_page = kMeshPage;
      return std::pair{entry.paths.cache, entry.settings.draft};
    });
    if (!shown) return false;
    // The cache only speeds up the next start; the enrollment stands without it.
    if (auto written = config::write_peer_settings_cache(shown->first, shown->second); !written) {
      logging::warn("settings cache of the enrolled mesh not written: " + written.error().text());
    }
    return true;
  }

  // Undoes the claim made by begin, and copes with there being no entry, as after a failed first
  // enrollment.
  bool finish_enrollment() {
    return update_state(model_, [&](ModelState& state) {
      state.pending_operations.erase(instance_);
      state.busy_instances.erase(instance_);
      if (MeshEntry* entry = state.find(instance_)) {
        entry->operation.active_token.reset();
        entry->operation.progress.reset();
        entry->operation.connection_operation = false;
      }
      // Read and cleared in the same update, so close refreshes once for it.
      return std::exchange(state.refresh_again, false);
    });
  }

  // Repairs the run state after a replacement that did not succeed, releases the claim, and only
  // then starts follow-up work, which needs the instance to be free.
  EnrollmentOutcome close(EnrollmentOutcome result) {
    const bool enrolled = std::holds_alternative<outcome::Enrolled>(result);
    bool restart = false;
    if (detached_ && !enrolled) {
      const bool rejected = std::holds_alternative<outcome::JoinRejected>(result);
      // Restoring needs an entry that was to be attached and an operation still current. After a
      // rejected join, an answering daemon is attached again and a silent one leads to a restart.
      // After a refusal a silent daemon just leaves the mesh stopped. An unconfirmed result
      // restores nothing, since the configuration may have changed.
      const bool may_restore = (rejected || std::holds_alternative<outcome::Refused>(result)) && kept_.existed &&
                               kept_.attach_pending && op_->current();
      const bool reattach = may_restore && !quitting() && daemon_answers(model_, instance_);
      restart = may_restore && rejected && !reattach && !quitting();
      const bool legacy = std::holds_alternative<outcome::LegacyDaemonRunning>(result);
      op_->update([&](MeshEntry& entry) {
        if (reattach) {
          mark_mesh_preparing(entry);
          // Preparing even without a retry reason: the previous daemon answers
          // and is being attached again.
          if (!std::holds_alternative<MeshRunState::Preparing>(entry.runtime.run_state.state))
            entry.runtime.run_state.state = MeshRunState::Preparing{};
        } else {
          entry.runtime.run_state.state = MeshRunState::Stopped{};
        }
        if (legacy) entry.notice = std::string(kLegacyDaemonNotice);
      });
    }
    const bool refresh = finish_enrollment();
    if (restart) start_mesh(model_, instance_);
    if (refresh) refresh_mesh_list(model_);
    // A mesh made here has no other device yet: the wizard invites the first,
    // once the mesh is idle and can be started for it.
    if (enrolled && first_device_owed_) begin_first_device_invite(model_, instance_);
    return result;
  }

  AppModel& model_;
  const ModelContext& context_;
  const EnrollmentRequest& request_;
  // A copy, unlike the request, runner, query and capabilities, which are references and must
  // outlive this object.
  const std::string instance_;
  EnrollmentRunner& runner_;
  EnrollmentStatusQuery& status_query_;
  const CliCapabilities& capabilities_;
  bool first_device_owed_ = false;
  // Set once the enrollment began; every later step goes through it.
  std::optional<MeshOperation> op_;
  KeptEntry kept_;
  bool detached_ = false;
};

}  // namespace

EnrollmentOutcome enroll_mesh(AppModel& model, const EnrollmentRequest& request, EnrollmentRunner& runner,
                              EnrollmentStatusQuery& status_query, const CliCapabilities& capabilities) {
  auto plan = build_enrollment_plan(request);
  if (!plan) return outcome::Refused{plan.error()};
  // Checked before anything is claimed, so that a request the command line tool cannot serve gets
  // its own code. run_enrollment_command checks the plan again just before the start.
  if (auto valid = validate_cli_plan(*plan, capabilities); !valid)
    return outcome::Refused{valid.error() == CliContractError::InvalidRequest ? kEnrollmentInvalidRequest
                                                                              : kEnrollmentUnsupported};
  const ModelContext& context = model.context();
  // begin does not test for quitting, so this keeps a request that comes too late from claiming
  // the instance.
  if ((context.exit_preparation && context.exit_preparation->exit_preparation_begun()) || context.root_refusal)
    return outcome::Refused{kEnrollmentBusy};
  return Enrollment(model, request, runner, status_query, capabilities).run(*plan);
}

}  // namespace corvanta::app
