/*
 * Builds the wizard's sharing page from the step record and turns presses and Escape into posted
 * actions. The component's setup part makes the state that outlasts a render: the count of open
 * lists, the hold on entrance animation and the Escape binding. The function it returns reads the
 * current step and puts together the glow, the scrolling content, the footer and, when the role
 * record has a notice, a dialog. Nothing here changes the step: a press goes out through the
 * sender, and its result shows when new props arrive.
 */
#include "src/app/invite_view/sharing_page.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "src/app/invite_view/deferred_callback.hpp"
#include "src/app/invite_view/level_picker.hpp"
#include "src/app/invite_view/role_card.hpp"
#include "src/app/invite_view/sharing_editor.hpp"
#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/invite_view/wizard_widgets.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/animation/transition_time.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::invite_view {
namespace {

// The glow's side in px for the layout; glow_background_svg writes the same 680 into its own
// width, height and viewBox, so the two must change together.
constexpr float kGlowSide = 680;

struct SharingPageProps {
  workflow::SharingStepView step;
  friend bool operator==(const SharingPageProps&, const SharingPageProps&) = default;
};

// The notice dialog's title and body. The title alone decides: a summary without a title is
// dropped, and a title without a summary gives an empty body.
std::optional<std::pair<std::string, std::string>> sharing_role_notice(const workflow::JoinedRoleView& role) {
  if (!role.texts.promoted_title) return std::nullopt;
  return std::pair{*role.texts.promoted_title, role.texts.promoted_summary.value_or(std::string())};
}

vyx::Element sharing_centred_text(std::string text, uint16_t weight, vyx::ThemedColor colour, float size) {
  vyx::Element element = view::styled_text(std::move(text), weight, colour, size);
  element.styles().text_align(2);
  return element;
}

vyx::Element sharing_page_content(const workflow::SharingStepView& step, const view::Palette& palette,
                                  const vyx::Sender<UiAction>& sender) {
  vyx::Element joined = joined_headline(
      {{step.device_name, palette.teal}, {" is in ", palette.text_primary}, {step.mesh_name, palette.teal}});
  const RoleCardSharing context{!step.export_path.empty(), step.saving || step.role.changing};
  return vyx::column(vyx::Styles().gap(12).padding(vyx::EdgeInsets{20, 24, 8, 24}))
      .child(vyx::column(vyx::Styles().items_center().gap(10)).child(success_badge(palette)).child(std::move(joined)))
      .child(sharing_centred_text("Share more of this computer with " + step.device_name, 400, palette.text_secondary,
                                  12.5f))
      .child(role_card(step.role.texts, context, palette, sender))
      .child(sharing_level_editor(step, palette, sender));
}

// Saved wins over a warning: with both set only the saved text shows, so a warning needs `saved`
// to be false. With neither set an empty element takes the place.
vyx::Element sharing_save_outcome(const workflow::SharingStepView& step, const view::Palette& palette) {
  if (step.saved) return view::styled_paragraph(kSavedForNextStartText, 400, palette.text_secondary, 11.5f);
  if (!step.warning) return vyx::empty();
  vyx::Element text = view::styled_paragraph(*step.warning, 400, palette.red, 11.5f);
  text.styles().grow(1).shrink(1).basis(0).min_width(0);
  return vyx::row(vyx::Styles().align_items(vyx::Align::Start).gap(6).padding(vyx::EdgeInsets{1, 0, 0, 0}))
      .id("sharing-warning")
      .child(view::icon_svg("warning", palette.red, 12))
      .child(std::move(text));
}

vyx::Element sharing_footer(const workflow::SharingStepView& step, const view::Palette& palette,
                            const vyx::Sender<UiAction>& sender) {
  view::ButtonSpec finish;
  // Without an action the button posts nothing and its label carries the reason: "Finish. Settings
  // are saving." The reason is set below in both cases, but shows only while the action is
  // missing.
  if (!step.saving) finish.action = workflow::ui_action::Carried{workflow::command::SaveShareLevels{}};
  finish.label = "Finish";
  finish.colour = palette.green;
  finish.disabled_reason = kSettingsSavingReason;
  finish.size = view::ButtonSize::Large;
  return vyx::column(vyx::Styles().no_shrink().gap(12).padding(vyx::EdgeInsets{12, 24, 22, 24}))
      .id("sharing-footer")
      .child(sharing_save_outcome(step, palette))
      .child(vyx::row(vyx::Styles().justify_center())
                 .child(vyx::column(vyx::Styles().width(192)).child(view::action_button(std::move(finish), sender, false))));
}

// Centred over the page at any width (in the narrowest window it reaches 60
// px past either side): its row reaches a glow's width past both sides, so
// that centring never has less than no room.
vyx::Element glow_background(vyx::ThemedColor colour) {
  vyx::Element glow = vyx::svg([colour](bool dark) { return glow_background_svg(colour, dark); },
                               vyx::Styles().size(kGlowSide, kGlowSide).no_shrink())
                          .id("sharing-glow");
  // On a 640 px page the row runs from -680 to 1320, so its middle is 320 and the glow spans -20
  // to 660. With its top at -306 the glow's centre lies at -306 + 340 = 34 px below the page's top
  // edge. The page root clips what hangs over.
  return vyx::row(
             vyx::Styles().absolute().left(-kGlowSide).right(-kGlowSide).top(-306).height(kGlowSide).justify_center())
      .pointer_events(vyx::PointerEvents::None)
      .child(std::move(glow));
}

// The views of the page stay out of the transition that brings the page in
// until the transition's time has passed.
void hold_through_entrance(vyx::Signal<bool> hold, uint64_t transition_ms) {
  vyx::provide_transition_hook([hold] { return hold.get_untracked(); });
  if (transition_ms == 0) return;
  auto cell = std::make_shared<CompletionCell>();
  vyx::spawn_local(deferred_callback(vyx::OneShotTimer(std::chrono::milliseconds(transition_ms)), cell));
  // The cell and the signal come in as parameters because the coroutine frame keeps its own copies
  // of those; captures would live in the lambda object, which is gone by the time the wait ends.
  vyx::spawn_local([](std::shared_ptr<CompletionCell> done, vyx::Signal<bool> held) -> vyx::Task {
    co_await done->wait();
    held.set(false);
  }(cell, hold));
}

}  // namespace

std::string glow_background_svg(vyx::ThemedColor colour, bool dark) {
  // The alpha byte is forced to ff so that the stop-opacity values alone set the strength:
  // 0x33CC6680 becomes 0x33CC66FF. The first stop lies at 0.0294 of the 340 px radius, about 10 px
  // from the centre, and the glow fades from there to nothing at the edge.
  const std::string stop = css_colour_text(vyx::Color{colour.resolve(dark).rgba | 0xffu});
  return "<svg xmlns='http://www.w3.org/2000/svg' width='680' height='680' viewBox='0 0 680 680'>"
         "<defs><radialGradient id='glow' r='0.5'>"
         "<stop offset='0.0294' stop-color='" + stop + "' stop-opacity='0.16'/>"
         "<stop offset='1' stop-color='" + stop + "' stop-opacity='0'/>"
         "</radialGradient></defs>"
         "<rect width='680' height='680' fill='url(#glow)'/></svg>";
}

void wizard_escape_binding(vyx::Signal<std::size_t> popups, vyx::Sender<UiAction> sender) {
  vyx::create_effect([popups, sender] {
    // Reading the count here is what makes the effect run again when it changes. The binding below
    // is untracked, so signals read while binding do not cause further runs.
    if (popups.get() != 0) return;
    // Bound under this run of the effect: the next run (a list opening, or
    // the page ending) removes it.
    vyx::untrack([&] { invite_focus_bindings(sender); });
  });
}

vyx::Element sharing_page(const workflow::InviteWizardState& state, const view::Palette& palette,
                          vyx::Sender<UiAction> sender) {
  SharingPageProps props{*state.sharing};
  return vyx::component<SharingPageProps>(
      "InviteSharingPage", std::move(props), [palette, sender](vyx::Signal<SharingPageProps> inputs) -> vyx::RenderFn {
        vyx::Signal<std::size_t> popups = vyx::create_signal(std::size_t{0}, vyx::by_value<std::size_t>());
        vyx::provide_context(PopupCounter{popups});
        const uint64_t transition_ms = vyx::transition_time();
        vyx::Signal<bool> hold = vyx::create_signal(transition_ms > 0, vyx::by_value<bool>());
        hold_through_entrance(hold, transition_ms);
        // Narrows the props to one flag, so that the Escape effect below reruns when a notice
        // comes or goes and not on each change of the step.
        auto has_notice = vyx::create_memo<bool>(
            [inputs] { return inputs.with([](const SharingPageProps& p) { return p.step.role.texts.promoted_title.has_value(); }); },
            vyx::by_value<bool>());
        // The notice dialog binds Escape itself while it shows.
        vyx::create_effect([has_notice, popups, sender] {
          if (has_notice.get()) return;
          wizard_escape_binding(popups, sender);
        });
        return [inputs, palette, sender]() -> vyx::Element {
          const SharingPageProps now = inputs.get();
          vyx::ElementRef content_ref;
          vyx::ElementRef end_ref;
          key_focus::key_focus_item(content_ref, end_ref);
          // The scroll view may shrink below its content's height while the footer refuses to
          // shrink, so Finish stays in view in a short window.
          vyx::Element root = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0).clip())
                                  .id("invite-sharing-page")
                                  .child(glow_background(palette.green))
                                  .child(vyx::scroll_view(false, vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
                                             .ref(content_ref)
                                             .child(sharing_page_content(now.step, palette, sender)))
                                  .child(vyx::view().ref(end_ref))
                                  .child(sharing_footer(now.step, palette, sender));
          if (std::optional<std::pair<std::string, std::string>> notice = sharing_role_notice(now.step.role)) {
            root.child(notice_dialog(std::move(notice->first), std::move(notice->second), palette, sender));
          }
          return root;
        };
      });
}

}  // namespace corvanta::app::invite_view
