/*
 * Turns a model snapshot and the workflow's own state into what the pages show: mesh rows,
 * details, settings edits, the invite wizard and desktop rows. build_projection works in stages
 * that lean on earlier ones: memberships feed the details, both feed the rows, and the wizard
 * comes after the sharing statuses because it reads them off the rows. settle_state is the part
 * that edits the workflow state: it drops what belongs to vanished meshes and records the roles
 * and device kinds that later builds use to fill gaps in a stopped mesh's row.
 */
#include "src/app/workflow/projection_build.hpp"

#include <algorithm>

#include "core/app/lifecycle/mesh_lifecycle.hpp"
#include "core/app/model_queries.hpp"
#include "core/app/model_requests.hpp"
#include "core/control/status_texts.hpp"
#include "src/app/workflow/joined_peer.hpp"
#include "src/app/workflow/peer_rows.hpp"
#include "src/app/workflow/settings_status_text.hpp"
#include "src/app/workflow/settings_summaries.hpp"
#include "src/app/workflow/sharing_rows.hpp"

namespace corvanta::app::workflow {
namespace {

// A mesh missing from `details` or `memberships` still gets a row, with the texts that depend on
// them left empty or at their default. A null `memo` means the peers are worded anew on each call.
MeshRow mesh_row(const MeshSnapshot& mesh, const ByInstance<MeshDetail>& details, const MembershipTable& memberships,
                 PeerTextsMemo* memo) {
  MeshRow row{.instance = mesh.id, .name = mesh_display_name(mesh)};
  row.status_text = mesh_status_text(mesh);
  row.stopping = mesh.progress == kStopping;
  const auto member = memberships.find(mesh.id);
  // No membership entry and an entry without a role come out the same: no role here, and an empty
  // role text that fill_last_known may fill later.
  const std::optional<OwnRole> own_role = member != memberships.end() ? member->second.own_role : std::nullopt;
  // Set before the run state is visited below, because the row's status depends on whether there
  // are peers.
  row.peers = memo ? memo->rows(mesh, own_role) : SharedList<PeerRow>(mesh_peer_texts(mesh, own_role));
  const auto detail = details.find(mesh.id);
  if (detail != details.end()) {
    row.detail_text = mesh_detail_text(mesh.run_state);
    row.device_name = detail->second.record.draft.display_name;
  }
  // Unlike `name`, a mesh without a configured name is never titled by its instance id.
  row.display_name =
      mesh_name_or_default(detail != details.end() ? detail->second.record.draft.mesh_name : std::string());
  if (member != memberships.end()) row.role_text = role_word(member->second.own_role);
  const control::StatusReply* status = mesh.run_state.status();
  if (status) {
    row.address_text = status->overlay_ip.value_or("");
    row.uptime_text = control::format_uptime(*status);
    row.status_extra = status->link_mode;
    // Tells a daemon that reports tun but has no address from one without tun, whose address text
    // is empty as well.
    row.status_without_address = status->tun && !status->overlay_ip;
  }
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) {
          row.status = MeshRowStatus::Failed;
          row.failure = state.message;
          row.failure_detail = state.detail;
        } else if constexpr (std::is_same_v<S, MeshRunState::Connecting> ||
                             std::is_same_v<S, MeshRunState::Preparing>) {
          row.status = MeshRowStatus::Starting;
        } else if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          // Stricter than the status below: a connected daemon whose registration was refused is
          // not healthy, yet its status is still NoPeers or Plain.
          row.healthy = state.status.connected && !state.status.registration_refusal;
          // A lost connection outranks the peer count: a running mesh that is disconnected and has
          // 0 peers reads Incomplete, not NoPeers.
          row.status = !state.status.connected ? MeshRowStatus::Incomplete
                       : row.peers.empty()     ? MeshRowStatus::NoPeers
                                               : MeshRowStatus::Plain;
        } else {
          // The remaining states, Stopped among them, can still have peers, since members the
          // daemon did not report are listed too.
          row.status = row.peers.empty() ? MeshRowStatus::NoPeers : MeshRowStatus::Plain;
        }
      },
      mesh.run_state.state);
  return row;
}

// The pointer leads into the snapshot's own list, so it must not outlive the snapshot. Null means
// the mesh is not in it.
const MeshSnapshot* find_mesh(const ModelSnapshot& snapshot, std::string_view instance) {
  const auto found = std::ranges::find(snapshot.meshes, instance, &MeshSnapshot::id);
  return found == snapshot.meshes.end() ? nullptr : &*found;
}

// Takes in what the snapshot's daemons tell of roles and device kinds; what
// belongs to a mesh that went, or that enrolls anew, is forgotten. Copies
// the record only when something changed.
bool remember_last_known(WorkflowState& state, const ModelSnapshot& snapshot) {
  // Stands in for a missing record, so the code below can read `known` without a null check.
  static const LastKnownMeshes kNothing;
  const LastKnownMeshes& known = state.last_known ? *state.last_known : kNothing;
  std::shared_ptr<LastKnownMeshes> edited;
  // The first call copies the record and later calls return that same copy. Holders of the old
  // record see no change, and the loop over `known` is not disturbed by the erasures.
  auto edit = [&]() -> LastKnownMeshes& {
    if (!edited) edited = std::make_shared<LastKnownMeshes>(known);
    return *edited;
  };
  const auto* enrolling = std::get_if<phase::Enrolling>(&state.enrollment_phase);
  auto forgotten = [&](std::string_view instance) {
    // A mesh that is enrolling counts as forgotten even while the snapshot lists it, so its former
    // role and kinds cannot come back.
    return (enrolling && enrolling->instance == instance) || !find_mesh(snapshot, instance);
  };
  for (const auto& [instance, last] : known) {
    if (forgotten(instance)) edit().erase(instance);
  }
  // The seen lists must go together with the record. If one stayed, the same list would later be
  // skipped as already learned and the erased device kinds would not return.
  std::erase_if(state.last_known_peers, [&](const auto& seen) { return forgotten(seen.first); });
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    if (forgotten(mesh.id)) continue;
    const auto held = known.find(mesh.id);
    const LastKnownMesh* last = held == known.end() ? nullptr : &held->second;
    // A role that is not known now leaves the remembered one in place; that is what a stopped
    // mesh's row falls back on.
    if (const std::optional<OwnRole> role = own_role_of(mesh); role && (!last || last->own_role != role)) {
      edit()[mesh.id].own_role = role;
    }
    const auto* running = std::get_if<MeshRunState::Running>(&mesh.run_state.state);
    if (!running) continue;
    // The rows taken in last time: nothing new to learn from them.
    if (const auto seen = state.last_known_peers.find(mesh.id);
        seen != state.last_known_peers.end() && seen->second.shares(running->peers)) {
      continue;
    }
    // Noted even if no kind turns out to be new, so the next call can skip this list. This alone
    // does not count as a change to the record.
    state.last_known_peers.insert_or_assign(mesh.id, running->peers);
    for (const control::PeerEntryWire& peer : running->peers) {
      // A peer reported without a kind does not wipe the kind remembered for it.
      if (peer.device_type.empty()) continue;
      // Compares with the old record to avoid a copy: a peer already held with the same kind is
      // passed over before edit() is called.
      if (last) {
        const auto kind = last->device_types.find(peer.peer_id);
        if (kind != last->device_types.end() && kind->second == peer.device_type) continue;
      }
      edit()[mesh.id].device_types[peer.peer_id] = peer.device_type;
    }
  }
  if (!edited) return false;
  // Done after the loops, because `known` and `last` refer into the old record, which may be
  // destroyed here.
  state.last_known = std::move(edited);
  return true;
}

// A stopped mesh's row still shows the role and the device kinds last known.
void fill_last_known(std::vector<MeshRow>& rows, const std::shared_ptr<const LastKnownMeshes>& known) {
  if (!known) return;
  for (MeshRow& row : rows) {
    const auto last = known->find(row.instance);
    if (last == known->end()) continue;
    // A role the row already shows wins over the remembered one.
    if (row.role_text.empty()) row.role_text = role_word(last->second.own_role);
    // Gives end() both for a peer that already has a kind and for one nothing is known of, so the
    // two loops below can make the same test.
    const auto known_kind = [&](const PeerRow& peer) {
      return peer.device_type.empty() ? last->second.device_types.find(peer.peer_id) : last->second.device_types.end();
    };
    // The rows may be shared with earlier builds: they are copied only when
    // some peer's kind is filled in.
    if (std::ranges::none_of(row.peers, [&](const PeerRow& peer) {
          return known_kind(peer) != last->second.device_types.end();
        })) {
      continue;
    }
    for (PeerRow& peer : row.peers.edit()) {
      if (const auto kind = known_kind(peer); kind != last->second.device_types.end()) peer.device_type = kind->second;
    }
  }
}

// Leaves `recovery` untouched, since it comes from the workflow state; build_projection adds it
// afterwards.
MeshDetail detail_of(const MeshSnapshot& mesh, const MembershipState& membership, bool restart_pending) {
  MeshDetail detail{};
  detail.record = MeshRecord{mesh.draft,  mesh.id,     mesh.run_state,     mesh.progress, mesh.connection_operation,
                             mesh.notice, mesh.no_member_list};
  detail.operation_running = mesh.progress.has_value();
  detail.record_flag = mesh.no_member_list;
  detail.membership = membership;
  detail.operation_id = membership.operation_id;
  detail.membership_flag = membership.membership_changed;
  detail.restart_pending = restart_pending;
  detail.membership_saved = mesh.membership_saved;
  // Needs a link to a daemon the mesh does not own. Without a link it is false, even though no
  // daemon is owned either.
  detail.external_daemon = mesh.has_daemon_link && !mesh.owned_daemon;
  return detail;
}

// Expects `details` to be filled already: a mesh without one is reported as not managed by a
// service.
SettingsEditState settings_edit_of(const MeshSnapshot& mesh, const MembershipTable& memberships,
                                   const ByInstance<MeshDetail>& details) {
  SettingsEditState edit;
  edit.draft = mesh.draft;
  edit.outcome = settings_outcome(mesh.settings_status);
  // These two facts exist in the Saved state alone; in other states they keep their defaults.
  if (const auto* saved = std::get_if<SettingsStatus::Saved>(&mesh.settings_status.state)) {
    edit.cache_failed = saved->cache_failed;
    edit.password_status = saved->password_status;
  }
  edit.status_text = settings_status_text(mesh);
  const auto membership = memberships.find(mesh.id);
  if (membership != memberships.end()) edit.token = membership->second.operation_id;
  edit.has_changes = mesh.has_unsaved_edits;
  // Starting or stopping the daemon does not hold back the membership:
  // Stop has to be able to cancel a start.
  edit.busy = mesh.progress.has_value() && !mesh.connection_operation;
  edit.legacy = mesh.no_member_list;
  const auto detail = details.find(mesh.id);
  edit.service_managed = detail != details.end() && detail->second.external_daemon;
  // Passed on as the enumerator's number, so renumbering PasswordCacheState changes what readers
  // of this field see.
  edit.password_cache_state = static_cast<uint8_t>(mesh.password_cache_state);
  edit.has_password = !mesh.stored_password.view().empty();
  return edit;
}

// Filled by position: shell, desktop, files, writes, ports must stay in the order SharingLevels
// declares them.
texts::SharingLevels role_sharing_levels(const FirstJoinLevels& levels) {
  return {levels.shell, levels.desktop, levels.files, levels.writes, levels.ports};
}

// `ports_counted`: the mesh's settings expose a port; `is_inline`: the
// sharing controls stand right below the role texts.
JoinedRoleView role_view(const PeerQueryState& query, FirstJoinLevels levels, bool ports_counted, bool is_inline) {
  // With no answer yet, the ids and roles stay at their defaults and the label alone names the
  // device.
  JoinedRoleView role;
  role.device_name = query.label;
  texts::RoleSectionState section{.name = query.label};
  if (query.answer) {
    role.peer_id = query.answer->peer_id;
    role.role = query.answer->role;
    role.own_role = query.answer->own_role;
    role.lookup_failed = query.answer->unresolved;
    // An unresolved answer keeps its peer id in the view, but the role texts are worded without a
    // member id.
    if (!query.answer->unresolved) section.member_id = query.answer->peer_id;
  }
  role.looking_up = query.pending;
  role.changing = query.role_change;
  role.error = query.role_error;
  role.admin_notice = query.role_notice;
  role.levels = levels;
  section.note = role.error;
  section.role = role.role;
  section.own_role = role.own_role;
  section.looking_up = role.looking_up;
  section.lookup_failed = role.lookup_failed;
  section.changing = role.changing;
  section.promoted = role.admin_notice;
  // Worded last, once the section has taken over the role, the error and the progress flags.
  role.texts = texts::peer_role_texts(section, role_sharing_levels(levels), ports_counted, is_inline);
  return role;
}

std::vector<SharingDesktopAction> sharing_desktop_actions(const std::vector<texts::ConsentButton>& buttons) {
  std::vector<SharingDesktopAction> actions;
  for (const texts::ConsentButton& button : buttons) {
    actions.push_back({button.label, button.action, button.disabled_reason, button.mesh_id});
  }
  return actions;
}

// The wizard of the open invite, if one is open.
std::optional<InviteWizardState> build_wizard(const WorkflowState& state, const std::vector<MeshRow>& meshes,
                                              const ModelSnapshot& snapshot, Clock::Instant now) {
  // Without an open invite there is no wizard at all, as opposed to an empty one.
  if (!state.invite) return std::nullopt;
  const InviteSlot& open = *state.invite;
  std::string mesh_name;
  const MeshRow* row = nullptr;
  for (const MeshRow& mesh : meshes) {
    // The loop does not stop at a match, so the last of several equal ids would win. `row` stays
    // null when the mesh is not listed.
    if (mesh.instance == open.mesh_id) row = &mesh;
  }
  if (row) mesh_name = row->display_name;
  // Phase and readiness may be replaced below for display, so they are changed in copies and the
  // open invite stays as it is.
  InviteViewState view = open.view;
  ServiceReadiness readiness = open.readiness;
  const bool resting = view.phase.kind == InvitePhase::Kind::Starting ||
                       view.phase.kind == InvitePhase::Kind::LinkShown ||
                       view.phase.kind == InvitePhase::Kind::Restarting;
  // Once setup names a peer, the resting phases give way to Joined: LinkShown with setup for peer
  // "p" is shown as joined by "p" and ready. Other phases are shown as they stand.
  if (open.setup && resting) {
    view.phase = InvitePhase::joined(open.setup->peer_id);
    readiness = {ServiceReadiness::Kind::Ready, {}};
  }
  std::optional<std::string> peer_name;
  // Follows the override above, because the joined phase's text serves as the peer id to look up.
  // If that peer is not listed, the name falls back on the other choices.
  if (view.phase.kind == InvitePhase::Kind::Joined && row) {
    const auto* peer =
        joined_peer(row->peers.rows(), view.phase.text, [](const PeerRow& entry) -> std::string_view { return entry.peer_id; });
    if (peer) peer_name = peer->name;
  }
  const std::string shown = display_name_or_default(view.device_name, peer_name, std::nullopt);
  InviteWizardState wizard = build_invite_wizard_state(open.mesh_id, mesh_name, open.first_device != 0,
                                                       std::move(readiness), view, shown, now);
  // Null if the mesh has left the snapshot; the ports then count as not exposed and the levels
  // take their defaults.
  const MeshSnapshot* mesh = find_mesh(snapshot, open.mesh_id);
  const bool ports_counted = mesh && !mesh->draft.expose_ports.empty();
  std::optional<PeerQueryState> query;
  if (open.peer_query) {
    // Kept for the sharing step further down, which uses an empty query when there is none.
    query = *open.peer_query;
    // Uses the levels in the mesh's draft, while the sharing step below uses the levels being
    // chosen in the wizard.
    wizard.role = role_view(*query, mesh ? mesh_sharing_levels(mesh->draft) : FirstJoinLevels{}, ports_counted, false);
  }
  if (open.draft) {
    const SharingChoices& choices = *open.draft;
    SharingStepView step;
    step.mesh_name = mesh_name_or_default(mesh_name);
    step.device_name = shown;
    step.role = role_view(query.value_or(PeerQueryState{}), choices.levels, ports_counted, true);
    step.levels = choices.levels;
    step.export_path = choices.export_path;
    step.saving = choices.saving;
    if (std::optional<std::string> outcome = settings_outcome_text(choices)) {
      // The restart text is recognised by its content and becomes the `saved` flag. Another
      // outcome becomes a warning, and no outcome sets neither.
      if (*outcome == kSavedForRestartText) {
        step.saved = true;
      } else {
        step.warning = std::move(outcome);
      }
    }
    step.ports_allowed = ports_counted;
    // Finds buttons only if the sharing statuses were attached to the rows before the wizard is
    // built.
    if (row && row->sharing) step.desktop_actions = sharing_desktop_actions(row->sharing->buttons);
    wizard.sharing = std::move(step);
  }
  return wizard;
}

}  // namespace

// Empty both for a role not known and for kind Other. fill_last_known takes an empty word as a gap
// to fill.
std::string role_word(const std::optional<OwnRole>& role) {
  if (!role) return {};
  switch (role->kind) {
    case OwnRole::Kind::Owner: return "Owner";
    case OwnRole::Kind::Admin: return "Admin";
    case OwnRole::Kind::Member: return "Member";
    case OwnRole::Kind::Other: break;
  }
  return {};
}

std::vector<MeshRow> mesh_rows(const ModelSnapshot& snapshot, const ByInstance<MeshDetail>& details,
                               const MembershipTable& memberships, PeerTextsMemo* memo) {
  std::vector<MeshRow> rows;
  rows.reserve(snapshot.meshes.size());
  for (const MeshSnapshot& mesh : snapshot.meshes) rows.push_back(mesh_row(mesh, details, memberships, memo));
  // Drops memo entries of meshes absent from this snapshot, which would otherwise stay after the
  // mesh is gone. An empty snapshot empties the memo.
  if (memo) {
    std::vector<std::string> listed;
    listed.reserve(snapshot.meshes.size());
    for (const MeshSnapshot& mesh : snapshot.meshes) listed.push_back(mesh.id);
    memo->keep_only(listed);
  }
  return rows;
}

// Gives one mesh's detail without building the whole projection. `recovery` is not filled in, as
// the workflow state is not at hand.
std::optional<MeshDetail> mesh_detail_of(const ModelSnapshot& snapshot, std::string_view instance) {
  const MeshSnapshot* mesh = find_mesh(snapshot, instance);
  if (!mesh) return std::nullopt;
  // The mesh's serial and generation make the token unless an operation is pending for it, whose
  // token then replaces this one.
  OperationToken token{mesh->serial, mesh->operation_generation};
  for (const auto& [pending_id, pending] : snapshot.pending_operations) {
    if (pending_id == mesh->id) token = pending;
  }
  const MembershipState membership{own_role_of(*mesh), token, mesh->no_member_list, mesh->membership_changed};
  return detail_of(*mesh, membership, settings_restart_pending(*mesh));
}

WorkflowProjection build_projection(const ModelSnapshot& snapshot, const WorkflowState& state, Clock::Instant now) {
  const MembershipTable memberships = membership_table(snapshot);
  WorkflowProjection projection;
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    const auto membership = memberships.find(mesh.id);
    // Such a mesh gets no detail, but it still gets a row and a settings edit below.
    if (membership == memberships.end()) continue;
    MeshDetail detail = detail_of(mesh, membership->second, settings_restart_pending(mesh));
    if (const auto recovery = state.recovery_states.find(mesh.id); recovery != state.recovery_states.end()) {
      detail.recovery = recovery->second;
    }
    projection.mesh_details.emplace(mesh.id, std::move(detail));
  }
  // Needs the finished details, which supply the device name, the configured mesh name and the
  // detail text.
  projection.meshes = mesh_rows(snapshot, projection.mesh_details, memberships, state.peer_texts.get());
  // Comes after the rows, because it fills just the gaps they left.
  fill_last_known(projection.meshes, state.last_known);
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    SettingsEditState edit = settings_edit_of(mesh, memberships, projection.mesh_details);
    // Editing a field again after a save withdraws the confirmation: the outcome may still be
    // Saved, but there are unsaved edits.
    edit.save_confirmed =
        edit.outcome == SettingsOutcome::Saved && !mesh.has_unsaved_edits && state.confirmed_saves.contains(mesh.id);
    projection.settings_edits.emplace(mesh.id, std::move(edit));
    projection.owned_daemon_running = projection.owned_daemon_running || mesh.owned_daemon;
  }
  // An empty id means no selection, so the field is left unset and does not name a mesh called "".
  if (!snapshot.selected_mesh_id.empty()) projection.selected_mesh = snapshot.selected_mesh_id;
  projection.page = snapshot.selected_page;
  projection.require_approval = snapshot.invite_requires_approval;
  attach_settings_summaries(projection);
  // Put in place before the sharing statuses are attached, since that call is given nothing but
  // the projection.
  projection.hosting_entries = state.hosting;
  attach_sharing_statuses(projection);
  projection.invite_wizard = build_wizard(state, projection.meshes, snapshot, now);

  projection.notice = state.notice;
  projection.action_counter = state.action_counter;
  projection.transfer_notice = state.transfer_notice;
  projection.preference_notice = state.preference_notice;
  projection.replacement_offer = state.replacement_offer;
  projection.enrollment_phase = state.enrollment_phase;
  projection.recovery_running = state.recovery_running;
  projection.recovery_states = state.recovery_states;
  projection.attempted_recoveries = state.attempted_recoveries;
  projection.abandon_confirmations = state.abandon_confirmations;
  projection.uninstall = state.uninstall;
  projection.form_reset_stamp = state.form_reset_stamp;
  projection.window_visible = state.window_visible;
  projection.guarded_recovery = state.guarded_recovery;
  projection.lifecycle = state.lifecycle;
  // A row shows the peer its mesh's draft names, while that peer is listed.
  for (MeshRow& row : projection.meshes) {
    const auto draft = state.drafts.find(row.instance);
    if (draft == state.drafts.end()) continue;
    // The draft is passed on even if its peer is not listed now, so the selection returns when the
    // peer does.
    projection.drafts.emplace(draft->first, draft->second);
    if (std::ranges::find(row.peers, draft->second, &PeerRow::peer_id) != row.peers.end()) {
      row.selected_peer = draft->second;
    }
  }
  return projection;
}

std::map<std::string, MeshDesktopRow, std::less<>> build_desktop_rows(const ModelSnapshot& snapshot,
                                                                     const WorkflowState& state,
                                                                     uint64_t requested_sequence) {
  std::map<std::string, MeshDesktopRow, std::less<>> rows;
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    // A mesh without desktop information has no entry in the result, not an empty row.
    if (!mesh.desktop) continue;
    // A mesh with no refresh result yet passes null to the row builder.
    const auto result = state.refresh_results.find(mesh.id);
    rows.insert_or_assign(mesh.id, build_mesh_desktop_row(*mesh.desktop,
                                                          result == state.refresh_results.end() ? nullptr
                                                                                                : &result->second,
                                                          requested_sequence));
  }
  return rows;
}

// Returns whether the state changed. The model's notice is handled last because the early returns
// before it end the function.
bool settle_state(WorkflowState& state, const ModelSnapshot& snapshot, bool stopping) {
  bool changed = false;
  const size_t drafts = state.drafts.size();
  std::erase_if(state.drafts, [&](const auto& draft) { return !find_mesh(snapshot, draft.first); });
  changed = state.drafts.size() != drafts;
  const size_t saves = state.confirmed_saves.size();
  std::erase_if(state.confirmed_saves, [&](const std::string& mesh) { return !find_mesh(snapshot, mesh); });
  changed = changed || state.confirmed_saves.size() != saves;
  // The call stands on the left so that it runs even when something changed already; the other way
  // round, || would skip it.
  changed = remember_last_known(state, snapshot) || changed;

  // Starting turns into Ready once startup is done, unless the workflow is stopping. Other
  // lifecycle values are left alone.
  if (!stopping && state.startup_done && state.lifecycle == Lifecycle::Starting) {
    state.lifecycle = Lifecycle::Ready;
    changed = true;
  }

  // "Start this mesh when ready" has said its piece once the mesh starts.
  if (const auto* saved = std::get_if<phase::Saved>(&state.enrollment_phase)) {
    const MeshSnapshot* mesh = find_mesh(snapshot, saved->instance);
    // Leaving Stopped is enough, whatever comes next: a start that failed ends the Saved phase
    // too, along with its transfer notice.
    if (mesh && !std::holds_alternative<MeshRunState::Stopped>(mesh->run_state.state)) {
      state.enrollment_phase = phase::Idle{};
      state.transfer_notice.reset();
      changed = true;
    }
  }

  // The model's notice shows only on the empty window.
  if (!snapshot.meshes.empty() || !std::holds_alternative<phase::Idle>(state.enrollment_phase)) return changed;
  // An error already taken in is not raised again, so a notice that has since been cleared or
  // replaced stays that way.
  if (snapshot.load_error == state.last_model_notice) return changed;
  // A load error "a" becomes the notice. When the error goes, the notice is cleared if it is still
  // "a"; a different one set meanwhile is kept.
  if (snapshot.load_error) {
    state.notice = snapshot.load_error;
  } else if (state.notice == state.last_model_notice) {
    state.notice.reset();
  }
  state.last_model_notice = snapshot.load_error;
  return true;
}

// An unknown mesh counts as having no password.
bool mesh_has_password(const ModelSnapshot& snapshot, std::string_view instance) {
  const MeshSnapshot* mesh = find_mesh(snapshot, instance);
  return mesh && !mesh->stored_password.empty();
}

// True just for a mesh with a stored password whose cache is Locked or Failed. Without a stored
// password the cache state does not matter, and an unknown mesh gives false.
bool password_cache_unavailable(const ModelSnapshot& snapshot, std::string_view instance) {
  const MeshSnapshot* mesh = find_mesh(snapshot, instance);
  return mesh && !mesh->stored_password.empty() &&
         (mesh->password_cache_state == PasswordCacheState::Locked ||
          mesh->password_cache_state == PasswordCacheState::Failed);
}

}  // namespace corvanta::app::workflow
