/*
 * Finds entries by id and copies the visible part of the model's state into a value that can be
 * compared and read without the state lock. snapshot_of keeps the order of the meshes and passes
 * each through snapshot_entry. The caller holds the state lock for the whole copy, so the fields
 * of one snapshot belong together.
 */
#include "core/app/model_state.hpp"

#include <algorithm>

#include "core/app/desktop_record.hpp"

namespace corvanta::app {

// The pointer leads into the `meshes` vector, so adding or removing entries can invalidate it; an
// unknown id gives null.
MeshEntry* ModelState::find(std::string_view id) {
  auto it = std::find_if(meshes.begin(), meshes.end(), [&](const MeshEntry& e) { return e.id == id; });
  return it == meshes.end() ? nullptr : &*it;
}

// The cast only reuses the search above, which changes nothing, and the result is const again.
const MeshEntry* ModelState::find(std::string_view id) const {
  return const_cast<ModelState*>(this)->find(id);
}

// Flattens the entry's parts into one level. A field added to MeshSnapshot but not copied here
// keeps its default without any error.
static MeshSnapshot snapshot_entry(const MeshEntry& e) {
  MeshSnapshot s;
  s.id = e.id;
  s.draft = e.settings.draft;
  s.run_state = e.runtime.run_state;
  s.progress = e.operation.progress;
  s.notice = e.notice;
  s.connection_operation = e.operation.connection_operation;
  s.no_member_list = e.no_member_list;
  s.members = e.runtime.members;
  s.pending_password = e.settings.pending_password;
  s.loaded = e.settings.loaded;
  s.stored_password = e.settings.stored_password;
  s.settings_status = e.settings.settings_status;
  s.peer_order = e.paths.peer_order;
  s.self_peer_id = e.runtime.self_peer_id;
  s.launched_fingerprint = e.runtime.launched_fingerprint;
  s.stopped_by_user = e.runtime.stopped_by_user;
  s.password_cache_state = e.settings.password_cache_state;
  s.attach_pending = e.runtime.attach_pending;
  s.mesh_name_edited = e.settings.mesh_name_edited;
  s.membership_changed = e.membership_changed;
  s.context_generation = e.runtime.context_generation;
  s.serial = e.operation.serial;
  s.operation_generation = e.operation.operation_generation;
  s.has_preparing_detail = e.operation.preparing_detail.has_value();
  s.has_unsaved_edits = e.settings.has_unsaved_edits();
  // A record without an identity gives false, and so does a mesh without a member list.
  s.membership_saved = e.membership && e.membership->identity && !e.no_member_list;
  s.has_daemon_link = e.runtime.daemon_handle != nullptr;
  // Lock-free: the link's own lock is never taken under the state lock.
  s.owned_daemon = e.runtime.daemon_handle && e.runtime.daemon_handle->holds_daemon_child();
  s.desktop = entry_desktop_state(e);
  return s;
}

ModelSnapshot snapshot_of(const ModelState& state) {
  ModelSnapshot snapshot;
  snapshot.meshes.reserve(state.meshes.size());
  for (const MeshEntry& entry : state.meshes) snapshot.meshes.push_back(snapshot_entry(entry));
  snapshot.selected_mesh_id = state.selected_mesh_id;
  snapshot.selected_page = state.selected_page;
  snapshot.first_join_prompt = state.first_join_prompt;
  snapshot.load_error = state.load_error;
  snapshot.notice = state.notice;
  // The cancel handles stay behind in the state; the map yields the pairs sorted by mesh id.
  for (const auto& [id, pending] : state.pending_operations) snapshot.pending_operations.emplace_back(id, pending.token);
  snapshot.quitting = state.quitting;
  snapshot.invite_requires_approval = state.invite_requires_approval;
  return snapshot;
}

}  // namespace corvanta::app
