/*
 * Lets tests run the workflow without a real model or daemon. The fake services answer from tables
 * and flags that a test fills in, and note the calls they get in lists and counters that it checks
 * afterwards. Jobs call them from several threads, so the tables sit behind one mutex and the
 * plain counters are atomic. Hooks run in the middle of some calls, outside that mutex, to change
 * things while a job is under way. The remaining helpers prepare the snapshot's meshes and publish
 * a build on the test's own thread.
 */
#pragma once
// Test helpers of the workflow.

#include "src/app/workflow/model_mesh_actions.hpp"

namespace corvanta::app::workflow::testing {

// An operation id of one repeated byte.
inline OperationId filled_operation_id(uint8_t byte) {
  OperationId id{};
  // Ids filled from two different bytes differ in every position, so one small number is enough to
  // tell operations apart.
  id.fill(byte);
  return id;
}

// The model's mesh actions without the status and recovery jobs, which tests
// of the model side do not reach.
class ModelOnlyActions final : public ModelMeshActions {
 public:
  using ModelMeshActions::ModelMeshActions;
  // Mesh actions are not held back on account of an uninstall.
  bool uninstall_refuses_mesh_actions() override { return false; }
  void probe_status(std::string_view) override {}
  std::optional<std::string> recover(std::string_view, const OperationId&, uint8_t) override { return std::nullopt; }
};

}  // namespace corvanta::app::workflow::testing

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_services.hpp"

namespace corvanta::app::workflow::testing {

// Services answered from plain tables; safe to call from job threads.
class FakeServices final : public WorkflowServices {
 public:
  void load_model() override { ++loads; }
  void load_mesh_config() override { ++config_loads; }
  std::vector<std::string> list_meshes() override {
    std::lock_guard lock(mutex);
    // Returned as a copy, so the caller can walk the list while the test changes the table.
    return meshes;
  }
  bool mesh_attach_pending(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    return attaching.contains(std::string(mesh_id));
  }
  bool mesh_is_busy(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    return busy.contains(std::string(mesh_id));
  }
  std::optional<OperationToken> current_operation_id(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    const auto found = operations.find(std::string(mesh_id));
    if (found == operations.end()) return std::nullopt;
    return found->second;
  }
  void select_mesh(uint8_t page, std::optional<std::string_view> mesh_id) override {
    std::lock_guard lock(mutex);
    // A selection without a mesh is kept with an empty id: page 2 and no mesh is recorded as 2 and
    // "".
    selections.emplace_back(page, mesh_id ? std::string(*mesh_id) : std::string());
  }
  std::optional<FirstJoinPrompt> invite_request() override {
    std::lock_guard lock(mutex);
    return request;
  }
  void request_invite(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    // A mesh without a member list leaves an earlier request standing. The flag byte is 0 here; a
    // test that needs another value sets `request` itself.
    if (!no_member_list.contains(std::string(mesh_id))) request = FirstJoinPrompt{std::string(mesh_id), 0};
  }
  void clear_invite_request() override {
    std::lock_guard lock(mutex);
    request.reset();
  }
  bool set_invite_requires_approval(bool required) override {
    std::lock_guard lock(mutex);
    // Recorded even when the store is set to fail, so a test can see the attempt.
    approval_settings.push_back(required);
    return !approval_store_fails;
  }
  std::shared_ptr<InviteSession> new_invite_session(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    sessions.emplace_back(mesh_id);
    return invite_session_new(probe, std::string(mesh_id), clock, 120, false);
  }
  // The snapshot the tests set in `model`, as one object until they change it.
  // Or `fixed`, when set, as the model hands out its published one.
  std::shared_ptr<const ModelSnapshot> snapshot() override {
    std::lock_guard lock(mutex);
    if (fixed) return fixed;
    // Compared by value, so an unchanged `model` keeps giving the same pointer. A change makes a
    // new object and leaves the one a reader already holds untouched.
    if (!published || *published != model) published = std::make_shared<const ModelSnapshot>(model);
    return published;
  }
  std::optional<MeshRecord> mesh_record(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    const auto found = records.find(std::string(mesh_id));
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
  bool mesh_daemon_ready(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    return daemon_ready.contains(std::string(mesh_id));
  }
  bool mesh_stopped_by_user(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    return stopped_by_user.contains(std::string(mesh_id));
  }
  void clear_mesh_notice(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    if (auto found = records.find(std::string(mesh_id)); found != records.end()) found->second.notice.reset();
  }
  void clear_notice() override { ++notice_clears; }
  std::optional<PendingFirstJoinSetup> first_join_state(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    const auto found = setups.find(std::string(mesh_id));
    if (found == setups.end()) return std::nullopt;
    return found->second;
  }
  void load_first_join_setup(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    // Only noted: `setups` stays as it is, so a test puts the setup there itself.
    setup_loads.emplace_back(mesh_id);
  }
  void discard_first_join_setup(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    // From here on first_join_state answers none for the mesh. The discard is noted even when
    // there was no setup to remove.
    setups.erase(std::string(mesh_id));
    setup_discards.emplace_back(mesh_id);
  }
  bool first_join_shown(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    return shown.contains(std::string(mesh_id));
  }
  void record_first_join_shown(std::string_view mesh_id, std::string_view peer_id,
                               std::string_view device_name) override {
    std::lock_guard lock(mutex);
    // Makes first_join_shown answer true for this mesh. The list below keeps the peer and the name
    // but not the mesh: "p1" and "Laptop" become "p1 Laptop".
    shown.insert(std::string(mesh_id));
    first_joins.push_back(std::string(peer_id) + " " + std::string(device_name));
  }
  void save_first_join_setup(std::string_view, std::string_view device_name) override {
    std::lock_guard lock(mutex);
    saved_names.emplace_back(device_name);
  }
  void clear_first_device_invite_pending(std::string_view mesh_id) override {
    std::lock_guard lock(mutex);
    invite_pending_cleared.emplace_back(mesh_id);
  }
  bool create_shared_folder(std::string_view mesh_id, const FirstJoinLevels& levels,
                            std::string_view export_path) override {
    std::lock_guard lock(mutex);
    // Thrown before anything is recorded, so `folder_saves` holds only the calls that got past
    // this point.
    if (folder_throws) throw std::runtime_error("the shared folder's disk vanished");
    folder_saves.emplace_back(levels, std::string(export_path));
    auto found = records.find(std::string(mesh_id));
    // An unset `folder_notice` clears the notice the record had.
    if (found != records.end()) found->second.notice = folder_notice;
    // A mesh without a record answers false whatever `folder_saved` says, although its save was
    // recorded above.
    return folder_saved && found != records.end();
  }
  Expected<void, std::string> set_member_role(std::string_view, std::string_view peer_id, bool admin) override {
    std::lock_guard lock(mutex);
    // Noted before the failure is looked at, so a refused change is listed too, for example as "p1
    // admin".
    role_changes.push_back(std::string(peer_id) + (admin ? " admin" : " member"));
    if (role_failure) return std::unexpected(*role_failure);
    return {};
  }
  Expected<MemberLookup, std::string> mesh_peer_query(std::string_view, std::string_view peer_id) override {
    std::lock_guard lock(mutex);
    // Counts the queries that get no answer as well, so a test can follow the retries.
    ++peer_queries;
    // The daemon resolves a reported id that begins a member's id.
    for (const auto& [id, answer] : peer_answers) {
      // The first match in the map's order wins: "ab" finds "abc" before "abd". An empty id
      // matches the first entry.
      if (std::string_view(id).starts_with(peer_id)) return answer;
    }
    return std::unexpected(std::string("not yet"));
  }
  EnrollmentOutcome enroll_mesh(const EnrollmentArgs& args) override {
    EnrollmentOutcome outcome;
    {
      std::lock_guard lock(mutex);
      enrollments.push_back(args);
      outcome = enroll_outcome;
    }
    // Called after the lock is released, so the hook may call these services or change the tables.
    // The outcome was copied before, so a new `enroll_outcome` set by the hook counts from the
    // next call.
    if (during_enroll) during_enroll(args);
    return outcome;
  }
  Expected<OperationId, std::string> random_operation_id() override {
    std::lock_guard lock(mutex);
    if (!next_operation_id) return std::unexpected(std::string("no randomness"));
    // The same id is given again until the test changes it.
    return *next_operation_id;
  }
  std::optional<std::string> read_overlay_ip(std::string_view) override {
    std::lock_guard lock(mutex);
    if (overlay_ips.empty()) return std::nullopt;
    // Entries are used up from the front, one for each read, and an entry may itself be none. A
    // list of none and then an address fails the first read, answers the second, and answers none
    // from the third on.
    std::optional<std::string> ip = overlay_ips.front();
    overlay_ips.erase(overlay_ips.begin());
    return ip;
  }
  void log_enrollment_output(std::string_view instance, const CliCompleted& output) override {
    std::lock_guard lock(mutex);
    logged.push_back(std::string(instance) + ": " + output.stdout_text);
  }
  std::optional<CliRunPlan> recovery_plan(std::string_view instance, const EnrollmentRecoveryResult&,
                                          const OperationId&, std::string_view verb) override {
    std::lock_guard lock(mutex);
    if (!recovery_allowed) return std::nullopt;
    CliRunPlan plan;
    // The verb comes first and the instance second; run_recovery_plan reads them back by these
    // positions.
    plan.args = {std::string(verb), std::string(instance)};
    return plan;
  }
  std::shared_ptr<CliChild> run_recovery_plan(const CliRunPlan& plan) override {
    std::function<void()> during;
    std::shared_ptr<CliChild> child;
    {
      std::lock_guard lock(mutex);
      // A plan with fewer than two arguments throws here, since `at` checks its index.
      recovery_runs.push_back(plan.args.at(0) + " " + plan.args.at(1));
      // Hook and child are copied under the lock and used after it, so the hook may call the
      // services; a child it sets is returned only by a later run.
      during = during_recovery;
      child = recovery_child;
    }
    if (during) during();
    return child;
  }
  Expected<EnrollmentRecoveryResult, uint8_t> enrollment_status(std::string_view instance) override {
    // Runs before the lock and the lookup, so the hook can still set the status this same read
    // returns.
    if (during_status) during_status(instance);
    std::lock_guard lock(mutex);
    status_reads.emplace_back(instance);
    const auto found = statuses.find(std::string(instance));
    // An instance missing from `statuses` reads as error code 3.
    if (found == statuses.end()) return std::unexpected(uint8_t{3});
    return found->second;
  }
  std::optional<RefreshRun> refresh_mesh(std::string_view mesh_id) override {
    // A unique_lock, because the wait below must release the mutex; other services keep answering
    // while a refresh is held.
    std::unique_lock lock(mutex);
    // Noted before the wait, so a test can see that a held refresh has begun.
    refreshes.emplace_back(mesh_id);
    if (refresh_throws) throw std::runtime_error("the control cycle broke");
    released.wait(lock, [&] { return !hold_refreshes; });
    // Read after the wait, so a test may set the result while the refresh is held.
    return refresh_run;
  }
  Expected<json::Value, std::string> probe_status(std::string_view) override {
    return std::unexpected(std::string("no daemon"));
  }
  void begin_quit() override {
    // Counted before the throw, so a failed quit still shows as called.
    ++quits;
    if (quit_throws) throw std::runtime_error("quitting broke");
  }
  void shutdown_meshes(Clock::Instant) override { ++shutdowns; }

  void release_refreshes() {
    {
      // Changed under the mutex so that a refresh between its check and its sleep cannot miss the
      // notification.
      std::lock_guard lock(mutex);
      hold_refreshes = false;
    }
    released.notify_all();
  }

  // Take it to read or change the tables while jobs run, and let go before calling a service: it
  // is not recursive, so the call would block on it.
  std::mutex mutex;
  std::condition_variable released;
  // A held refresh blocks its worker until release_refreshes, so release it before waiting for the
  // jobs to end.
  bool hold_refreshes = false;
  // Failures of the jobs' services: each throws as its call begins.
  bool refresh_throws = false;
  bool folder_throws = false;
  // Atomic because begin_quit reads it without the mutex.
  std::atomic<bool> quit_throws{false};
  // Starts as a cycle that succeeded but carries no desktop state; none makes the cycle itself
  // fail.
  std::optional<RefreshRun> refresh_run = RefreshRun{};
  std::vector<std::string> meshes;
  std::set<std::string> attaching;
  std::set<std::string> busy;
  std::map<std::string, OperationToken> operations;
  std::map<std::string, EnrollmentRecoveryResult> statuses;
  std::optional<FirstJoinPrompt> request;
  std::set<std::string> no_member_list;
  std::map<std::string, MeshRecord> records;
  std::vector<EnrollmentArgs> enrollments;
  EnrollmentOutcome enroll_outcome = enrollment_outcome::Unconfirmed{};
  // Read without the mutex, as is `during_status`, so set both before jobs can reach them.
  std::function<void(const EnrollmentArgs&)> during_enroll;
  // The bytes after the first three are zero.
  std::optional<OperationId> next_operation_id = OperationId{1, 2, 3};
  std::vector<std::optional<std::string>> overlay_ips;
  std::vector<std::string> logged;
  bool recovery_allowed = true;
  std::shared_ptr<CliChild> recovery_child;
  std::function<void()> during_recovery;
  std::vector<std::string> recovery_runs;
  std::set<std::string> daemon_ready;
  std::set<std::string> stopped_by_user;
  std::map<std::string, PendingFirstJoinSetup> setups;
  std::set<std::string> shown;
  std::vector<std::string> setup_loads;
  std::vector<std::string> setup_discards;
  std::vector<std::string> first_joins;
  std::vector<std::string> saved_names;
  std::vector<std::string> invite_pending_cleared;
  std::vector<std::pair<FirstJoinLevels, std::string>> folder_saves;
  bool folder_saved = true;
  std::optional<std::string> folder_notice;
  std::vector<std::string> role_changes;
  std::optional<std::string> role_failure;
  std::map<std::string, MemberLookup> peer_answers;
  int peer_queries = 0;
  std::atomic<int> notice_clears{0};
  // Handed to each new invite session together with `clock`; both are null until a test sets them.
  std::shared_ptr<EndpointProbe> probe;
  std::shared_ptr<Clock> clock;
  std::vector<std::string> sessions;
  std::vector<bool> approval_settings;
  bool approval_store_fails = false;
  std::function<void(std::string_view)> during_status;
  ModelSnapshot model;
  std::shared_ptr<const ModelSnapshot> published;
  // While set, it hides later changes to `model`.
  std::shared_ptr<const ModelSnapshot> fixed;
  std::vector<std::pair<uint8_t, std::string>> selections;
  std::vector<std::string> status_reads;
  std::vector<std::string> refreshes;
  std::atomic<int> loads{0};
  std::atomic<int> config_loads{0};
  std::atomic<int> quits{0};
  std::atomic<int> shutdowns{0};
};

// The mesh `id` of the model's snapshot the services give, added (with its
// password cached) when missing; set it up before jobs run.
inline MeshSnapshot& listed_mesh(FakeServices& services, const std::string& id) {
  // The lock ends on return but the reference lives on, so writes through it are unguarded; that
  // is why this belongs before the jobs. Adding another mesh may move the entries, so fetch the
  // reference again afterwards.
  std::lock_guard lock(services.mutex);
  for (MeshSnapshot& mesh : services.model.meshes) {
    if (mesh.id == id) return mesh;
  }
  MeshSnapshot& mesh = services.model.meshes.emplace_back();
  mesh.id = id;
  mesh.password_cache_state = PasswordCacheState::Found;
  return mesh;
}

// This device's role in a snapshot's mesh, as its member list tells it.
inline void set_own_role(MeshSnapshot& mesh, OwnRole role) {
  // A member list is created only when missing, so one the test filled earlier keeps its members.
  if (!mesh.members) mesh.members.emplace();
  mesh.members->own_role = role;
}

// The projection as published after a build of what the state and the
// services hold now.
inline WorkflowProjection published_now(WorkflowShared& shared) {
  // Built on the calling thread, so the copy shows what was changed before this call without a
  // pass of the loop.
  publish_build(shared, build_projection(shared));
  return shared.projection.copy();
}

}  // namespace corvanta::app::workflow::testing
