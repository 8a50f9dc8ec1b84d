/*
 * Turns the invite wizard's state into a single status line, and supplies the content and action
 * of the copy-link pill. invite_status_case reduces the state to one StatusCase,
 * invite_status_line keeps that value in a memo, and status_element draws it. The cases compare by
 * value, so a state change that leaves the line's content alone causes no new render. The copied
 * signal ties the pill together: copy_invite_link sets it and copy_link_content reads it.
 */
#include "src/app/invite_view/invite_status.hpp"

#include <cstdio>

#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::invite_view {
namespace {

using StatusReadinessKind = workflow::ServiceReadiness::Kind;
using StatusPhaseKind = InvitePhase::Kind;

// An exclusive bound: 9 seconds left is still calm, 8 is urgent.
constexpr uint64_t kUrgentBelow = 9;
// 2π × 6, for the circles of radius 6 in countdown_ring_svg. The same number is the factor for the
// dash there, so a change of radius must reach both.
constexpr const char* kRingCircumference = "37.699112";

vyx::Element status_countdown_ring(const status_case::Countdown& countdown, vyx::ThemedColor arc,
                                   vyx::ThemedColor primary) {
  // The fraction is copied into the lambda because countdown is a reference into the caller's
  // StatusCase, which may be gone when the icon is drawn. The colours are resolved inside it, as
  // dark is known only then.
  return vyx::svg([fraction = countdown.fraction, arc, primary](
                      bool dark) { return countdown_ring_svg(fraction, arc.resolve(dark), primary.resolve(dark)); },
                  vyx::Styles().size(14, 14).no_shrink());
}

vyx::Element status_element(const StatusCase& shown, const view::Palette& palette,
                            const vyx::Sender<UiAction>& sender) {
  auto line = [] { return vyx::row(vyx::Styles().items_center()); };
  return std::visit(
      [&](const auto& c) -> vyx::Element {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, status_case::Probing>) {
          return view::styled_paragraph("Connecting to the mesh service…", 400, palette.text_secondary, 11);
        } else if constexpr (std::is_same_v<C, status_case::Failure>) {
          // Both kinds of failure, of the service and of the invite itself, arrive here as Failure
          // and offer the same retry.
          view::ButtonSpec retry{workflow::ui_action::Carried{workflow::command::RenewInvite{}}, "Try again",
                                 std::nullopt, palette.teal, std::nullopt};
          return line()
              .style(vyx::Styles().items_center().gap(8))
              .child(view::styled_text(c.text, 400, palette.red, 12))
              .child(view::action_button(std::move(retry), sender, false));
        } else if constexpr (std::is_same_v<C, status_case::Nothing>) {
          return vyx::view();
        } else if constexpr (std::is_same_v<C, status_case::Caption>) {
          return vyx::row(vyx::Styles().items_center().gap(6))
              .child(view::icon_svg("renew", palette.text_secondary, 13))
              .child(view::styled_text(c.text, 400, palette.text_secondary, 12.5f));
        } else if constexpr (std::is_same_v<C, status_case::AwaitingDecision>) {
          return view::styled_text("Waiting for your decision…", 500, palette.blue, 12.5f);
        } else if constexpr (std::is_same_v<C, status_case::AwaitingDevice>) {
          return vyx::row(vyx::Styles().items_center().gap(7))
              .child(inline_stroke_icon(kSpinnerArcMarkup, palette.text_secondary, 13))
              .child(view::styled_text("Waiting for the device to join…", 500, palette.blue, 12.5f));
        } else {
          // Countdown is the alternative left over. A new alternative in StatusCase without a
          // branch of its own lands here as well, and compiles only if it has the fields used
          // below.
          const vyx::ThemedColor colour = c.urgent ? palette.amber : palette.text_secondary;
          return vyx::row(vyx::Styles().items_center().gap(7))
              .child(status_countdown_ring(c, colour, palette.text_primary))
              .child(view::styled_text("Expires in " + c.remaining, 500, colour, 12.5f));
        }
      },
      shown);
}

}  // namespace

status_case::Countdown invite_countdown(uint64_t seconds_left, uint64_t lifetime_secs) {
  char text[32];
  // Only the seconds are padded, and minutes are not split into hours: 125 gives "2:05", 750 gives
  // "12:30".
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds_left / 60),
                static_cast<unsigned long long>(seconds_left % 60));
  float fraction = 0;
  // A lifetime of zero leaves the ring empty instead of dividing by zero. More time left than the
  // lifetime is capped: 125 of 120 seconds gives 1.
  if (lifetime_secs > 0) {
    fraction = static_cast<float>(seconds_left) / static_cast<float>(lifetime_secs);
    if (fraction > 1.0f) fraction = 1.0f;
  }
  return {text, fraction, seconds_left < kUrgentBelow};
}

// The order of the tests is the priority. Readiness hides the phase, and the phase hides the
// request, the joining device and the countdown, so moving a test changes which message wins.
StatusCase invite_status_case(const InviteWizardState& state) {
  switch (state.readiness.kind) {
    case StatusReadinessKind::Probing:
      return status_case::Probing{};
    case StatusReadinessKind::Failed:
      return status_case::Failure{state.readiness.text};
    case StatusReadinessKind::Ready:
      break;
  }
  switch (state.phase.kind) {
    case StatusPhaseKind::Failed:
      return status_case::Failure{state.phase.text};
    case StatusPhaseKind::Joined:
      return status_case::Nothing{};
    case StatusPhaseKind::Starting:
    case StatusPhaseKind::Restarting:
      return status_case::Caption{state.renewing ? "Renewing…" : "Connecting…"};
    case StatusPhaseKind::LinkShown:
      break;
  }
  // A request wins even when joining is set too.
  if (state.pending_approval) return status_case::AwaitingDecision{};
  if (state.joining) return status_case::AwaitingDevice{};
  return invite_countdown(state.seconds_left, state.lifetime_secs);
}

std::string countdown_ring_svg(float fraction, vyx::Color arc, vyx::Color primary_text) {
  char dash[32];
  // %g keeps six significant digits, so a half gives "18.8496" and a full ring "37.6991". The gap
  // that follows is a whole circumference, so the dash pattern cannot start a second arc.
  std::snprintf(dash, sizeof dash, "%g", static_cast<double>(fraction) * 37.699112);
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' width='14' "
      "height='14' viewBox='0 0 14 14' fill='none' "
      "stroke-width='2'><circle cx='7' cy='7' r='6' stroke='";
  // The track is the full circle under the arc. The factor applies to the colour's own alpha: 217
  // × 0.12 is about 26, written as 1A.
  out += css_colour_text(primary_text.scaled_alpha(0.12f));
  out += "'/><circle cx='7' cy='7' r='6' stroke='";
  out += css_colour_text(arc);
  out += "' stroke-linecap='round' stroke-dasharray='";
  out += dash;
  out += ' ';
  out += kRingCircumference;
  // SVG starts a circle's outline at three o'clock; the quarter turn back moves the start of the
  // arc to twelve.
  out += "' transform='rotate(-90 7 7)'/></svg>";
  return out;
}

vyx::Element invite_status_line(WizardStateMemo state, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  return vyx::component("InviteStatusLine", [state, palette, sender]() -> vyx::RenderFn {
    // Only what the line shows decides a new render, not every field.
    auto shown = vyx::create_memo<std::optional<StatusCase>>(
        [state] {
          return state.with([](const std::optional<InviteWizardState>& s) -> std::optional<StatusCase> {
            // No wizard state yet stays apart from the Nothing case, though both end in an empty
            // view.
            if (!s) return std::nullopt;
            return invite_status_case(*s);
          });
        },
        [](const std::optional<StatusCase>& a, const std::optional<StatusCase>& b) { return a == b; });
    return [shown, palette, sender]() -> vyx::Element {
      // Read inside the render function, so that a change of the memo runs this function again.
      std::optional<StatusCase> now = shown.get();
      if (!now) return vyx::view();
      return status_element(*now, palette, sender);
    };
  });
}

vyx::Element copy_link_content(vyx::Signal<bool> copied, vyx::ThemedColor colour) {
  return vyx::component("CopyLinkContent", [copied, colour]() -> vyx::RenderFn {
    return [copied, colour]() -> vyx::Element {
      const bool done = copied.get();
      return vyx::row(vyx::Styles().items_center().gap(6))
          .child(view::icon_svg(done ? "check" : "copy", colour, 14))
          .child(view::styled_text(done ? "Copied" : "Copy invite link", 600, colour, 12));
    };
  });
}

void copy_invite_link(const vyx::Sender<UiAction>& sender, const std::string& link, vyx::Signal<bool> copied) {
  view::post_ui_action(sender, workflow::ui_action::CopyText{link});
  copied.set(true);
}

}  // namespace corvanta::app::invite_view
