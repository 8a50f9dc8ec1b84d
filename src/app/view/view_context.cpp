#include "src/app/view/view_context.hpp"

#include "src/app/view/palette.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/engine/task.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::view {
namespace {

// The lines the body shows before the pages exist: the start-up failure, then
// the window's notice (a configuration that could not be read, for one), in
// the place where the pages will show their notices.
std::vector<std::string> early_lines(SharedViewState& state) {
  std::lock_guard lock(state.mutex);
  std::vector<std::string> lines;
  if (!state.snapshot.projection) return lines;
  const workflow::WorkflowProjection& projection = *state.snapshot.projection;
  if (projection.startup_failure) lines.push_back(*projection.startup_failure);
  if (projection.notice) lines.push_back(*projection.notice);
  return lines;
}

// Re-reads the published view value on every wake-up until the shell's
// senders are gone.
vyx::Task follow_view_state(vyx::Receiver<ViewWake> wakes, std::shared_ptr<SharedViewState> state,
                            vyx::Signal<std::vector<std::string>> lines) {
  while (true) {
    std::optional<ViewWake> wake = co_await wakes.recv();
    if (!wake || !lines.is_alive()) co_return;
    lines.set(early_lines(*state));
  }
}

// Until the pages exist the body shows only the start-up failure and the notice, if any.
vyx::RenderFn application_setup(vyx::Signal<AppViewContext> props) {
  AppViewContext context = props.get_untracked();
  auto lines = vyx::create_signal(early_lines(*context.view_state), vyx::by_value<std::vector<std::string>>());
  if (vyx::Executor::current()) {
    vyx::spawn_local(follow_view_state(context.wake_receiver, context.view_state, lines));
  }
  return [lines] {
    vyx::Element body = vyx::column(vyx::Styles().grow(1).min_height(0));
    for (std::string& text : lines.get()) {
      body.child(styled_text(std::move(text), 400, theme_palette().text_primary, 13));
    }
    return body;
  };
}

}  // namespace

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
    std::lock_guard lock(context.view_state->mutex);
    context.view_state->snapshot = std::move(snapshot);
  }
  context.wake_sender.try_send(ViewWake{});
}

vyx::Element application_element(const AppViewContext& context) {
  return vyx::component<AppViewContext>(kApplicationTypeName, context, application_setup);
}

}  // namespace corvanta::app::view
