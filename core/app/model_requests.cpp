/*
 * Carries out requests on one mesh or on the model's notice, reloads configuration and first-join
 * data, and derives daemon identities and a membership table. The reloads share a pattern: copy
 * what is needed under the state lock, read the disk without it, then find the entry again by id,
 * since it can be gone by then. detach_mesh likewise changes the entry first and cancels the
 * daemon link after the lock is released.
 */
#include "core/app/model_requests.hpp"

#include "core/app/lifecycle/retry.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/settings/settings_operation.hpp"

namespace corvanta::app {

void clear_mesh_notice(AppModel& model, std::string_view mesh_id) {
  update_state(model, [&](ModelState& state) {
    if (MeshEntry* entry = state.find(mesh_id)) entry->notice.reset();
  });
}

void post_model_notice(AppModel& model, std::string text) {
  update_state(model, [&](ModelState& state) { state.notice = std::move(text); });
}

void clear_notice(AppModel& model) {
  update_state(model, [](ModelState& state) { state.notice.reset(); });
}

void detach_mesh(AppModel& model, std::string_view mesh_id) {
  std::shared_ptr<DaemonLink> daemon = update_state(model, [&](ModelState& state) -> std::shared_ptr<DaemonLink> {
    MeshEntry* entry = state.find(mesh_id);
    if (!entry) return nullptr;
    renew_mesh_context(*entry);
    reset_retry_bookkeeping(*entry);
    entry->runtime.run_state.state = MeshRunState::Stopped{};
    // Handed out so that the link is cancelled without the lock; by then the entry already reads
    // as stopped.
    return entry->runtime.daemon_handle;
  });
  if (daemon) daemon->cancel_daemon_link();
}

ExpectedDaemonIdentity expected_daemon_identity(const AppModel& model, std::string_view mesh_id) {
  return read_state(model, [&](const ModelState& state) -> ExpectedDaemonIdentity {
    const MeshEntry* entry = state.find(mesh_id);
    if (!entry || !entry->membership) return {};
    const auto& identity = entry->membership->identity;
    // Known needs an actual peer id; a membership that lacks the identity or its peer id gives
    // Unknown.
    if (!identity || !identity->peer_id) return {ExpectedDaemonIdentity::Kind::Unknown, {}};
    return {ExpectedDaemonIdentity::Kind::Known, *identity->peer_id};
  });
}

MembershipTable membership_table(const ModelSnapshot& snapshot) {
  MembershipTable table;
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    OperationToken id{mesh.serial, mesh.operation_generation};
    // The token of a pending operation replaces the one built from the mesh's own serial and
    // generation. If several are pending for one mesh, the last counts.
    for (const auto& [pending_id, token] : snapshot.pending_operations) {
      if (pending_id == mesh.id) id = token;
    }
    table[mesh.id] = MembershipState{own_role_of(mesh), id, mesh.no_member_list, mesh.membership_changed};
  }
  return table;
}

void load_mesh_config(AppModel& model) {
  auto meshes = read_state(model, [](const ModelState& state) {
    std::vector<std::pair<std::string, config::PeerSettings>> found;
    for (const MeshEntry& entry : state.meshes) found.emplace_back(entry.id, entry.settings.loaded);
    return found;
  });
  for (const auto& [id, loaded] : meshes) {
    auto result = load_instance(model, id, loaded);
    std::optional<std::string> failure;
    if (!result) {
      failure = result.error().text();
    } else if (!std::holds_alternative<LoadedInstance>(*result)) {
      // A read that works but finds no such instance is reported like a failed one.
      failure = config::ConfigError::instance_missing(id).text();
    }
    update_state(model, [&, &id = id](ModelState& state) {
      MeshEntry* entry = state.find(id);
      if (!entry) return;
      // Only the notice changes on failure: a configuration that could not be read does not prove
      // that the membership changed.
      if (failure) {
        entry->notice = std::string(kLoadErrorPrefix) + *failure;
        return;
      }
      const LoadedInstance& read = std::get<LoadedInstance>(*result);
      entry->no_member_list = read.no_member_list;
      // Mesh id and membership must both match for the entry to stay valid; no_member_list is
      // refreshed either way.
      if (read.config.mesh_id == entry->config_mesh_id && same_membership(membership_of(read), entry->membership)) return;
      // As a list refresh does: the configuration the entry was built from no longer holds.
      entry->membership_changed = true;
      if (entry->config_current) entry->config_current->store(false);
      // While an operation is in progress its settings status is left alone.
      if (!entry->operation.progress) entry->settings.settings_status.state = SettingsStatus::Invalidated{};
    });
  }
}

std::optional<PendingFirstJoinSetup> first_join_state(const AppModel& model, std::string_view mesh_id) {
  return read_state(model, [&](const ModelState& state) -> std::optional<PendingFirstJoinSetup> {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? entry->first_join_setup : std::nullopt;
  });
}

void load_first_join_setup(AppModel& model, std::string_view mesh_id) {
  auto where = read_state(model, [&](const ModelState& state) -> std::optional<FirstJoinLocation> {
    const MeshEntry* entry = state.find(mesh_id);
    return entry ? std::optional(first_join_location(*entry)) : std::nullopt;
  });
  if (!where) return;
  // Can delete files of another membership, so it runs between the two lock holds and not inside
  // one.
  std::optional<PendingFirstJoinSetup> setup = current_first_join_setup(*where);
  update_state(model, [&](ModelState& state) {
    if (MeshEntry* entry = state.find(mesh_id)) entry->first_join_setup = std::move(setup);
  });
}

void save_first_join_setup(AppModel& model, std::string_view mesh_id, std::string_view device_name) {
  // The name must reach the file first, because the load copies the file's content into the entry.
  update_first_join_device_name(model, mesh_id, device_name);
  load_first_join_setup(model, mesh_id);
}

}  // namespace corvanta::app
