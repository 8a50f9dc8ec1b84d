/*
 * Creates the handles that the window shell and the pages share, publishes snapshots through them
 * and wraps them in the root component. A publisher stores the snapshot under the mutex and then
 * sends a wake-up that carries no data, so a woken reader takes the state from the shared slot.
 */
#include "src/app/view/view_context.hpp"

#include "src/app/pages/main_window_content.hpp"

namespace corvanta::app::view {
namespace {

vyx::RenderFn application_setup(vyx::Signal<AppViewContext> props) {
  return pages::main_window_content(props.get_untracked());
}

}  // namespace

const std::vector<workflow::MeshRow>& ViewSnapshot::meshes() const {
  // The accessor returns a reference, so the empty value must outlive the call. A reference into
  // the projection lasts only until the snapshot is replaced or destroyed.
  static const std::vector<workflow::MeshRow> kNone;
  return projection ? projection->meshes : kNone;
}

const std::optional<std::string>& ViewSnapshot::selected_mesh_id() const {
  static const std::optional<std::string> kNone;
  return projection ? projection->selected_mesh : kNone;
}

uint8_t ViewSnapshot::page() const { return projection ? projection->page : 0; }

AppViewContext new_view_context() {
  auto [wake_sender, wake_receiver] = vyx::bounded_channel<ViewWake>(1);
  auto [action_sender, action_receiver] = vyx::unbounded_channel<UiAction>();
  return AppViewContext{
      .view_state = std::make_shared<SharedViewState>(),
      .wake_sender = std::move(wake_sender),
      .wake_receiver = std::move(wake_receiver),
      .actions = std::make_shared<ActionChannel>(ActionChannel{std::move(action_sender), std::move(action_receiver)}),
      .pending_replacement = std::make_shared<PendingReplacementSlot>(),
      .replacement_confirmed = std::make_shared<std::atomic<bool>>(false),
  };
}

void publish_view(const AppViewContext& context, ViewSnapshot snapshot) {
  {
    // Storing comes before waking: even if the wake-up is dropped, the one already pending leads
    // to this newer snapshot. The lock ends first, so a woken reader need not wait for it.
    std::lock_guard lock(context.view_state->mutex);
    context.view_state->snapshot = std::move(snapshot);
  }
  context.wake_sender.try_send(ViewWake{});
}

vyx::Element application_element(const AppViewContext& context) {
  return vyx::component<AppViewContext>(kApplicationTypeName, context, application_setup);
}

}  // namespace corvanta::app::view
