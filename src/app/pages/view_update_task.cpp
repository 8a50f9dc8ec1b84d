#include "src/app/pages/view_update_task.hpp"

#include "core/app/operation_token.hpp"
#include "vyx/animation/transition_time.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

const std::optional<ReplacementOffer>& replacement_of(const std::optional<WorkflowProjection>& projection) {
  static const std::optional<ReplacementOffer> none;
  return projection ? projection->replacement_offer : none;
}

bool invite_open(const std::optional<WorkflowProjection>& projection) {
  return projection && projection->invite_wizard.has_value();
}

void clear_view_focus(const ViewUpdateHandles& handles) {
  if (handles.focus && handles.focus->focused.is_alive()) handles.focus->focused.set(std::nullopt);
}

// A new page starts without focus, except the page the user came from: its
// opener (the gear of Settings, say) has the focus again.
void follow_page_focus(const ViewUpdateHandles& handles, uint8_t left, uint8_t shown) {
  if (!handles.focus || !handles.focus->focused.is_alive()) return;
  std::optional<PageOpener>& opener = *handles.opener;
  key_focus::FocusedKey restored;
  if (opener && opener->page == shown) {
    restored = opener->key;
    opener.reset();
  } else {
    opener = PageOpener{left, handles.focus->focused.get_untracked()};
  }
  handles.focus->focused.set(restored);
}

// A replacement appeared, went or changed: the form starts over for it.
void follow_replacement(const MainWindowValues& values, const std::optional<WorkflowProjection>& projection) {
  const std::optional<ReplacementOffer>& offer = replacement_of(projection);
  const CreateJoinFormState& form = values.form;
  form.replacement_confirmed.set(false);
  form.new_overlay_network.set(false);
  form.keep_current_name.set(true);
  if (!offer) return;
  form.join_selected.set(!offer->owner);
  if (!offer->instance) return;
  for (const MeshRow& row : projection->meshes) {
    if (row.instance == *offer->instance) {
      form.mesh_name.set(row.display_name);
      break;
    }
  }
}

// Typed secrets go when a job ends, an uninstall begins or the page moves
// away from the form; a failed join keeps its link for a retry.
void clear_secret_fields(const MainWindowValues& values, const std::optional<WorkflowProjection>& old,
                         const WorkflowProjection& now) {
  const bool reset = !old || old->form_reset_stamp != now.form_reset_stamp ||
                     (old->page != now.page && now.page != kCreateOrJoinPage);
  if (!reset) return;
  values.form.rendezvous_password.set(std::string());
  const bool join_failed = std::holds_alternative<workflow::phase::Failed>(now.enrollment_phase);
  if (!(now.page == kCreateOrJoinPage && join_failed)) values.form.invite_link.set(std::string());
}

// The form's display name follows this computer's name in the selected mesh,
// or the computer's own name where that is empty, until the user types one.
void follow_device_name(const MainWindowValues& values, const WorkflowProjection& now) {
  const MeshRow* current = current_mesh_row(now.meshes, now.selected_mesh);
  std::string suggested = current ? current->device_name : std::string();
  if (suggested.empty()) suggested = now.computer_name;
  const std::string filled = values.filled_display_name.get_untracked();
  if (suggested == filled || values.form.display_name.get_untracked() != filled) return;
  values.form.display_name.set(suggested);
  values.filled_display_name.set(std::move(suggested));
}

void take_confirmed_replacement(const ViewUpdateHandles& handles) {
  std::lock_guard lock(handles.pending_replacement->mutex);
  std::optional<view::PendingReplacement>& held = handles.pending_replacement->pending;
  if (!held) return;
  const std::optional<WorkflowProjection> projection = handles.values.projection.get_untracked();
  const std::optional<ReplacementOffer>& offer = replacement_of(projection);
  if (!offer) return;  // kept for a later projection that records the intent
  if (offer->instance == held->mesh_id && MeshOperation::is_current(held->token, offer->operation_id) &&
      offer->owner == held->owner) {
    handles.values.form.replacement_confirmed.set(true);
  }
  held.reset();
}

}  // namespace

void apply_view_update(const ViewUpdateHandles& handles) {
  const MainWindowValues& values = handles.values;
  if (const std::optional<uint8_t> request = key_focus::take_pending_focus_entry()) {
    if (*request == key_focus::kClearFocus) {
      clear_view_focus(handles);
    } else if (handles.focus) {
      key_focus::apply_focus_entry(*handles.focus, *request);
    }
  }

  // Most wakes bring what the values already hold (a tick of another
  // mesh's counters, say). The held snapshot is compared where it lies and
  // only what differs is copied out: comparing costs less than copying, so
  // the lock is held no longer than a copy would hold it.
  std::optional<MeshList> changed_list;
  std::optional<std::optional<WorkflowProjection>> changed_projection;
  uint8_t page = 0;
  {
    std::lock_guard lock(handles.view_state->mutex);
    const view::ViewSnapshot& held = handles.view_state->snapshot;
    page = held.page;
    const bool same_list = values.mesh_list.with_untracked([&](const MeshList& list) {
      return list.selected_mesh_id == held.selected_mesh_id && list.meshes == held.meshes;
    });
    if (!same_list) changed_list = MeshList{held.meshes, held.selected_mesh_id};
    const bool same_projection = values.projection.with_untracked(
        [&](const std::optional<WorkflowProjection>& current) { return current == held.projection; });
    if (!same_projection) changed_projection = held.projection;
  }

  if (changed_list) values.mesh_list.set(std::move(*changed_list));
  if (const uint8_t left = values.page.get_untracked(); page != left) {
    follow_page_focus(handles, left, page);
    values.page.set(page);
  }

  if (changed_projection) {
    const std::optional<WorkflowProjection>& now = *changed_projection;
    const std::optional<WorkflowProjection> old = values.projection.get_untracked();
    if (replacement_of(old) != replacement_of(now)) follow_replacement(values, now);
    if (now) {
      clear_secret_fields(values, old, *now);
      follow_device_name(values, *now);
    }
    if (invite_open(old) != invite_open(now)) {
      clear_view_focus(handles);
      vyx::set_transition_time(0);
    }
    values.projection.set(std::move(*changed_projection));
  }

  take_confirmed_replacement(handles);
  handles.replacement_confirmed_mirror->store(values.form.replacement_confirmed.get_untracked());
}

vyx::Task view_update_task(vyx::Receiver<view::ViewWake> wakes, ViewUpdateHandles handles, vyx::Scope owner) {
  while (true) {
    std::optional<view::ViewWake> wake = co_await wakes.recv();
    if (!wake || !owner.is_alive()) co_return;
    owner.run_action([&] { apply_view_update(handles); });
  }
}

}  // namespace corvanta::app::pages
