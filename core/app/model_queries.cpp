/*
 * Answers questions about one mesh or the whole model, and keeps the selection, the first-join
 * prompt with its files and the invitation approval preference. Queries about an entry copy their
 * answer out under the state lock; marker files and the daemon link are then examined through the
 * copied path or handle, with the lock released. The first-join functions fetch the mesh's
 * location first, so an unknown mesh ends them before a file is touched. The files are the lasting
 * record, and the setup held in the entry is a copy that load_first_join_setup refreshes.
 */
#include "core/app/model_queries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/app/desktop_record.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_effects.hpp"
#include "core/app/model_requests.hpp"
#include "core/config/mesh_cache.hpp"
#include "core/config/private_files.hpp"

namespace corvanta::app {
namespace {

// Gives `query(entry)` or, for an unknown mesh, `neutral`. The lambda's return type is spelled out
// as T so that the caller gets a value of its own and not a reference into the state, which other
// threads may change once the lock is released.
template <typename T, typename F>
T with_entry(const AppModel& model, std::string_view mesh_id, T neutral, F query) {
  return read_state(model, [&](const ModelState& state) -> T {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? query(*entry) : std::move(neutral);
  });
}

}  // namespace

void select_mesh(AppModel& model, uint8_t page, std::optional<std::string_view> mesh_id) {
  update_state(model, [&](ModelState& state) {
    // While the list is empty the requested page is replaced, whatever it was.
    uint8_t shown = state.meshes.empty() ? kPageWithoutMesh : page;
    if (!mesh_id) {
      state.selected_page = shown;
      return;
    }
    // An unknown id changes nothing, not even the page: with "home" selected on page 1, asking for
    // page 3 of "nowhere" leaves both as they were.
    if (!state.find(*mesh_id)) return;
    state.selected_mesh_id = std::string(*mesh_id);
    state.selected_page = shown;
  });
}

namespace {

std::optional<FirstJoinLocation> find_first_join_location(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, std::optional<FirstJoinLocation>(),
                    [](const MeshEntry& e) -> std::optional<FirstJoinLocation> { return first_join_location(e); });
}

bool first_device_invite_pending(const AppModel& model, std::string_view mesh_id) {
  std::optional<FirstJoinLocation> where = find_first_join_location(model, mesh_id);
  struct stat info{};
  // Any stat failure, a missing directory included, counts as no marker.
  return where && ::stat((where->dir / kFirstDeviceInvitePendingFile).c_str(), &info) == 0;
}

// Selection and prompt change in one update, so no snapshot shows the prompt beside another mesh's
// selection. The mesh is looked up again because it can have gone since the caller read its
// location.
void raise_first_join_prompt(AppModel& model, std::string_view mesh_id, uint8_t kind) {
  update_state(model, [&](ModelState& state) {
    if (!state.find(mesh_id)) return;
    state.selected_mesh_id = std::string(mesh_id);
    state.first_join_prompt = FirstJoinPrompt{std::string(mesh_id), kind};
  });
}

}  // namespace

void request_first_join_prompt(AppModel& model, std::string_view mesh_id) {
  // Until a first device has joined, every invite of the mesh is its first.
  raise_first_join_prompt(model, mesh_id, first_device_invite_pending(model, mesh_id) ? 1 : 0);
}

void begin_first_device_invite(AppModel& model, std::string_view mesh_id) {
  std::optional<FirstJoinLocation> where = find_first_join_location(model, mesh_id);
  if (!where) return;
  IoResult<void> written = set_marker_file(where->dir, kFirstDeviceInvitePendingFile, true);
  log_first_join_failure("invite marker not written", written);
  // The flag follows the write: if the marker could not be stored, the prompt still opens, but
  // with 0 instead of 1.
  raise_first_join_prompt(model, mesh_id, written ? 1 : 0);
}

void clear_first_join_prompt(AppModel& model) {
  update_state(model, [](ModelState& state) { state.first_join_prompt.reset(); });
}

std::optional<MeshRecord> mesh_record(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, std::optional<MeshRecord>(), [](const MeshEntry& e) {
    // The fields are filled by position, so a change of order in MeshRecord must be made here too.
    return std::optional<MeshRecord>(MeshRecord{e.settings.draft, e.id, e.runtime.run_state, e.operation.progress,
                                                e.operation.connection_operation, e.notice, e.no_member_list});
  });
}

bool mesh_is_busy(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, false, [](const MeshEntry& e) { return e.operation.progress.has_value(); });
}

std::vector<std::string> list_meshes(const AppModel& model) {
  return read_state(model, [](const ModelState& state) {
    std::vector<std::string> ids;
    for (const MeshEntry& entry : state.meshes) ids.push_back(entry.id);
    return ids;
  });
}

std::shared_ptr<DaemonLink> mesh_daemon_handle(const AppModel& model, std::string_view mesh_id) {
  // The copied shared_ptr keeps the link alive for the caller even if the entry is removed
  // meanwhile.
  return with_entry(model, mesh_id, std::shared_ptr<DaemonLink>(),
                    [](const MeshEntry& e) { return e.runtime.daemon_handle; });
}

bool mesh_attach_pending(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, false, [](const MeshEntry& e) { return e.runtime.attach_pending; });
}

bool mesh_daemon_ready(const AppModel& model, std::string_view mesh_id) {
  // The link is asked after the lock is released, so a slow answer does not hold up the model.
  // Having a link is not enough: an entry has one before any daemon is launched or adopted.
  std::shared_ptr<DaemonLink> link = mesh_daemon_handle(model, mesh_id);
  return link && (link->has_daemon_child() || link->daemon_link_active());
}

std::optional<MeshDesktopState> mesh_desktop_state(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, std::optional<MeshDesktopState>(),
                    [](const MeshEntry& e) -> std::optional<MeshDesktopState> { return entry_desktop_state(e); });
}

bool mesh_stopped_by_user(const AppModel& model, std::string_view mesh_id) {
  // Asks the mesh's cache directory, not entry.runtime.stopped_by_user, so a change queued by
  // record_stop_intent shows here only once its effect has run.
  auto cache = with_entry(model, mesh_id, std::optional<config::MeshCacheDir>(),
                          [](const MeshEntry& e) -> std::optional<config::MeshCacheDir> { return e.paths.cache; });
  return cache && config::is_stopped_by_user(*cache);
}

std::optional<MeshRunInfo> mesh_run_info(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, std::optional<MeshRunInfo>(), [](const MeshEntry& e) {
    // Run state, token and generation are copied under one lock, so they belong to the same
    // moment.
    return std::optional<MeshRunInfo>(MeshRunInfo{e.runtime.run_state,
                                                  OperationToken{e.operation.serial, e.operation.operation_generation},
                                                  e.runtime.context_generation, e.operation.connection_operation});
  });
}

CachedPassword cached_password(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, CachedPassword{}, [](const MeshEntry& e) {
    // The stored password is handed out only when Found. Otherwise an empty one goes with the
    // state, so callers must test the state and not the text.
    if (e.settings.password_cache_state == PasswordCacheState::Found) {
      return CachedPassword{PasswordCacheState::Found, e.settings.stored_password};
    }
    return CachedPassword{e.settings.password_cache_state, SecretString()};
  });
}

std::optional<OwnRole> mesh_own_role(const AppModel& model, std::string_view mesh_id) {
  return with_entry(model, mesh_id, std::optional<OwnRole>(), [](const MeshEntry& e) { return own_role_of(e); });
}

Clock::Instant model_now(const AppModel& model) { return model.context().clock->now(); }

std::optional<PendingFirstJoinSetup> pending_first_join_setup(AppModel& model, std::string_view mesh_id) {
  auto where = find_first_join_location(model, mesh_id);
  // This read can delete: a setup stored under another mesh id is removed together with the
  // first-join marker. The entry's own copy is not refreshed here.
  return where ? current_first_join_setup(*where) : std::nullopt;
}

bool first_join_shown(const AppModel& model, std::string_view mesh_id) {
  auto where = find_first_join_location(model, mesh_id);
  return where && first_join_marker_exists(where->dir);
}

void record_first_join_shown(AppModel& model, std::string_view mesh_id, std::string_view peer_id,
                             std::string_view device_name) {
  auto where = find_first_join_location(model, mesh_id);
  // The marker limits this to one recording: a later call, even for another peer, returns here and
  // the first peer's setup stays.
  if (!where || first_join_marker_exists(where->dir)) return;
  PendingFirstJoinSetup setup{std::string(peer_id), std::string(device_name), where->config_mesh_id, std::nullopt};
  // The setup goes before the marker. In the reverse order, a process that ended between the two
  // writes would leave a marker that makes later calls return early, and the setup would never be
  // stored. A failed step is logged and the next ones still run.
  log_first_join_failure("first-join setup not stored", write_pending_first_join_setup(where->dir, setup));
  log_first_join_failure("first-join marker not written", set_marker_file(where->dir, kFirstJoinShownFile, true));
  log_first_join_failure("invite marker not removed", set_marker_file(where->dir, kFirstDeviceInvitePendingFile, false));
  // Read back from the files rather than taken from `setup`, so the entry shows what was really
  // stored.
  load_first_join_setup(model, mesh_id);
}

void update_first_join_device_name(AppModel& model, std::string_view mesh_id, std::string_view device_name) {
  auto where = find_first_join_location(model, mesh_id);
  if (!where) return;
  auto setup = current_first_join_setup(*where);
  // An unchanged name costs no write. The entry keeps the old name until load_first_join_setup
  // runs, as save_first_join_setup does next.
  if (setup && setup->device_name != device_name) {
    setup->device_name = std::string(device_name);
    log_first_join_failure("first-join setup not stored", write_pending_first_join_setup(where->dir, *setup));
  }
}

void discard_first_join_setup(AppModel& model, std::string_view mesh_id) {
  if (auto where = find_first_join_location(model, mesh_id)) remove_pending_first_join_setup(where->dir);
  // Must follow the removal, or the entry would take up the old setup again.
  load_first_join_setup(model, mesh_id);
}

void clear_first_device_invite_pending(AppModel& model, std::string_view mesh_id) {
  if (auto where = find_first_join_location(model, mesh_id)) {
    log_first_join_failure("invite marker not removed", set_marker_file(where->dir, kFirstDeviceInvitePendingFile, false));
  }
}

bool invite_requires_approval(const AppModel& model) {
  struct stat info{};
  // The marker's existence is the whole value; its content is not read.
  return ::stat((model.context().cache_root / kInviteRequireApprovalFile).c_str(), &info) == 0;
}

IoResult<void> set_invite_requires_approval(AppModel& model, bool required) {
  const std::filesystem::path& root = model.context().cache_root;
  // Only storing a marker needs the directory; turning the preference off does not create it.
  if (required) {
    // Private like every other file of the cache.
    if (auto made = config::make_private_dirs(root); !made) return made;
  }
  IoResult<void> stored = set_marker_file(root, kInviteRequireApprovalFile, required);
  if (stored) update_state(model, [&](ModelState& state) { state.invite_requires_approval = required; });
  return stored;
}

std::string owner_transfer_notice(const std::optional<std::string>& previous, const std::optional<std::string>& current) {
  if (!current) return "This PC now owns the mesh.";
  if (!previous) return "This PC now owns the mesh. Its overlay IP is " + *current + ".";
  if (*previous == *current) return "This PC now owns the mesh. Its overlay IP is unchanged: " + *current + ".";
  return "This PC now owns the mesh, but its overlay IP changed from " + *previous + " to " + *current + ".";
}

bool tun_setup_ready(const AppModel& model) {
  const auto& adapter = model.context().tun_handoff;
  // prepare_tun_service returns a refusal or nothing, so an empty result means ready. Without an
  // adapter the answer is false.
  return adapter && !adapter->prepare_tun_service();
}

bool tun_ready_or_record_refusal(const AppModel& model, Mutex<std::optional<PlatformRefusal>>& outcome) {
  const auto& adapter = model.context().tun_handoff;
  // A missing adapter is turned into a refusal as well, so the caller has a reason to show. On
  // success `outcome` is left as it was.
  std::optional<PlatformRefusal> refusal =
      adapter ? adapter->prepare_tun_service() : PlatformRefusal{std::string(kTunSetupNotBound), false};
  if (!refusal) return true;
  *outcome.lock("launch outcome") = std::move(refusal);
  return false;
}

// Goes by the order of the enumerators, where Owner comes before Member: the minimum of those two
// is Owner.
AccessLevel min_access_level(AccessLevel a, AccessLevel b) { return std::min(a, b); }

}  // namespace corvanta::app
