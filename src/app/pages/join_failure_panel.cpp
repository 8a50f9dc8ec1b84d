/*
 * Renders a failed enrollment as a title, optional advice and a row of buttons, and turns a press
 * into a posted UiAction. While rendering, each button asks join_failure_action_request whether
 * its action would go through with the current form values, and the answer decides its enabled
 * state and reason. A press asks the same function again before posting, so a button's look and
 * its effect follow one rule.
 */
#include "src/app/pages/join_failure_panel.hpp"

#include "desktop/core/desktop_texts.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::FailurePanelAnswer;
using workflow::FailurePanelRequest;
using workflow::UiAction;
using workflow::WorkflowProjection;

// The display name a retry submits: "Join as" brings its own.
std::optional<std::string> retry_name_of(const JoinAction& action, const std::string& display_name) {
  // UseName submits the name it carries and TryAgain submits what the form holds. The other
  // actions name nobody, and the caller then falls back to the form's name.
  if (const auto* named = std::get_if<join_action::UseName>(&action)) return named->name;
  if (std::holds_alternative<join_action::TryAgain>(action)) return display_name;
  return std::nullopt;
}

FailurePanelRequest failure_request_of(const JoinAction& action) {
  if (std::holds_alternative<join_action::UseName>(action) || std::holds_alternative<join_action::TryAgain>(action)) {
    return FailurePanelRequest::Submit;
  }
  if (std::holds_alternative<join_action::CopyDetails>(action)) return FailurePanelRequest::CopyDetails;
  return FailurePanelRequest::Other;
}

vyx::Element join_failure_button(const JoinAction& action, const JoinFailureInputs& in,
                                 const WorkflowProjection& projection) {
  const std::optional<FailurePanelAnswer> answer =
      join_failure_action_request(projection, action, in.display_name.get(), in.invite_link.get(),
                                  in.replacement_confirmed.get());
  // Three outcomes meet here: a UiAction enables the button, a refusal disables it and supplies
  // its text as the reason, and no answer disables it without a reason.
  const bool enabled = answer && std::holds_alternative<UiAction>(*answer);
  std::optional<std::string> reason;
  if (answer) {
    if (const auto* refused = std::get_if<workflow::FailurePanelRefusal>(&*answer)) reason = refused->text;
  }
  const vyx::ThemedColor colour =
      std::holds_alternative<join_action::CopyDetails>(action) ? in.palette.text_secondary : in.palette.teal;
  // The click handler copies the action and the inputs, because it runs after this call's
  // references are gone.
  return view::labeled_button(join_failure_action_label(action), std::nullopt, colour, view::ButtonSize::Small, enabled,
                              std::move(reason), [action, in] { run_join_failure_action(action, in); }, false);
}

}  // namespace

// The result points into `projection`, so the caller must keep that optional alive while using it.
const workflow::phase::Failed* join_failure_at(const std::optional<WorkflowProjection>& projection,
                                               uint8_t position) {
  const auto* failed = projection ? std::get_if<workflow::phase::Failed>(&projection->enrollment_phase) : nullptr;
  if (!failed) return nullptr;
  // Every remedy but NewInviteLink belongs to the display name, so a failure matches exactly one
  // of the two positions: with NewInviteLink, position 0 gets the failure and position 1 gets
  // null.
  const uint8_t concerns = failed->text.remedy == JoinRemedy::NewInviteLink ? kFailureAtInviteLink : kFailureAtDisplayName;
  return concerns == position ? failed : nullptr;
}

// The visitor has no catch-all overload, so a new JoinAction alternative fails to compile until it
// is mapped to a desktop action here.
std::string join_failure_action_label(const JoinAction& action) {
  struct AsDesktop {
    desktop::JoinAction operator()(const join_action::UseName& a) const { return desktop::join_action::JoinAs{a.name}; }
    desktop::JoinAction operator()(const join_action::TryAgain&) const { return desktop::join_action::TryAgain{}; }
    desktop::JoinAction operator()(const join_action::StartOver&) const { return desktop::join_action::StartOver{}; }
    desktop::JoinAction operator()(const join_action::FinishJoining&) const {
      return desktop::join_action::FinishJoining{};
    }
    desktop::JoinAction operator()(const join_action::CopyDetails&) const {
      return desktop::join_action::CopyDetails{};
    }
  };
  return desktop::join_action_label(std::visit(AsDesktop{}, action));
}

std::optional<FailurePanelAnswer> join_failure_action_request(const WorkflowProjection& projection,
                                                              const JoinAction& action, const std::string& display_name,
                                                              const std::string& invite_link,
                                                              bool replacement_confirmed) {
  const auto* failed = std::get_if<workflow::phase::Failed>(&projection.enrollment_phase);
  if (!failed) return std::nullopt;
  // The instance and the replacing value come from the failure itself, the rest from the action
  // and the form. For UseName with "b" while the form holds "a", the name sent is "b"; for
  // CopyDetails it is "a".
  workflow::FailurePanelTexts texts{failed->instance, failed->replacing,
                                    retry_name_of(action, display_name).value_or(display_name),
                                    SecretString(invite_link), replacement_confirmed};
  return workflow::failure_panel_action(projection, failure_request_of(action), texts);
}

void run_join_failure_action(const JoinAction& action, const JoinFailureInputs& in) {
  // A click needs the values once, so these reads are kept from being tracked.
  vyx::untrack([&] {
    const std::optional<WorkflowProjection> projection = in.projection.get();
    if (!projection) return;
    std::optional<FailurePanelAnswer> answer = join_failure_action_request(
        *projection, action, in.display_name.get(), in.invite_link.get(), in.replacement_confirmed.get());
    // The form may have changed since the button was drawn. A refusal or no answer at this point
    // posts nothing and leaves the form as it is.
    if (!answer || !std::holds_alternative<UiAction>(*answer)) return;
    // The request already took this name through retry_name_of, so the write only brings the form
    // in line with what is posted.
    if (const auto* named = std::get_if<join_action::UseName>(&action)) in.display_name.set(named->name);
    view::post_ui_action(in.sender, std::get<UiAction>(std::move(*answer)));
  });
}

vyx::Element join_failure_panel(JoinFailureInputs inputs) {
  return vyx::component<JoinFailureInputs>(
      "JoinFailurePanel", std::move(inputs), [](vyx::Signal<JoinFailureInputs> panel_inputs) -> vyx::RenderFn {
    return [panel_inputs]() -> vyx::Element {
      const JoinFailureInputs in = panel_inputs.get();
      // This local copy must outlive `failed`, which points into it. A non-null `failed` also
      // means that `*projection` below holds a value.
      const std::optional<WorkflowProjection> projection = in.projection.get();
      const workflow::phase::Failed* failed = join_failure_at(projection, in.position);
      if (!failed) return vyx::empty();
      vyx::Element panel = vyx::column(vyx::Styles().gap(8).padding(vyx::EdgeInsets{8, 0, 0, 0})).id("join-failure");
      panel.child(view::styled_text(failed->text.title, 400, in.palette.red, 12.5f));
      if (failed->text.advice) {
        panel.child(view::styled_paragraph(*failed->text.advice, 400, in.palette.text_secondary, 11.5f));
      }
      vyx::Element buttons = vyx::row(vyx::Styles().flex_wrap().gap(8));
      for (const JoinAction& action : failed->text.actions) buttons.child(join_failure_button(action, in, *projection));
      return panel.child(std::move(buttons));
    };
  });
}

}  // namespace corvanta::app::pages
