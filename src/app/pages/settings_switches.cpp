/*
 * Builds two switches that share a layout, a warning followed by the control, but differ in where
 * their truth lives. Launch at login reads the system once and then keeps its state in local
 * signals, which its activation receives along with the switch and the warning. Approval keeps
 * nothing locally: switch and warning both read the projection, and a press goes out through the
 * sender.
 */
#include "src/app/pages/settings_switches.hpp"

#include <utility>

#include "src/app/pages/settings_rows.hpp"
#include "src/app/view/activation.hpp"
#include "src/platform/desktop/autostart.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

constexpr const char* kLaunchAtLoginLabel = "Launch at login";
constexpr const char* kApprovalLabel = "Require approval to join";

// An optional warning beside a switch, following `text`.
vyx::Element switch_message(std::function<std::optional<std::string>()> text, const view::Palette& palette) {
  return vyx::component("SettingsSwitchMessage", [text = std::move(text), palette]() -> vyx::RenderFn {
    auto shown = vyx::create_memo<std::optional<std::string>>(text, vyx::by_value<std::optional<std::string>>());
    return [shown, palette]() -> vyx::Element {
      std::optional<std::string> now = shown.get();
      if (!now) return vyx::view();
      return settings_note_text(std::move(*now), palette.amber);
    };
  });
}

}  // namespace

vyx::Element launch_at_login_editor(const view::Palette& palette) {
  return vyx::component("LaunchAtLoginEditor", [palette]() -> vyx::RenderFn {
    // Read in the component's setup, not in its render function, so rendering again does not query
    // the system again.
    const IoResult<bool> found = platform::desktop::launch_at_login_enabled();
    if (!found) {
      vyx::Element locked = locked_toggle_row(kLaunchAtLoginLabel, "Unavailable", palette);
      return [locked]() -> vyx::Element { return locked; };
    }
    // Both signals go to the activation, so a press can update the switch and the warning without
    // rebuilding the group.
    vyx::Signal<bool> enabled = vyx::create_signal(*found, vyx::by_value<bool>());
    vyx::Signal<std::optional<std::string>> error =
        vyx::create_signal(std::optional<std::string>(), vyx::by_value<std::optional<std::string>>());
    vyx::Element group = vyx::row(vyx::Styles().items_center().gap(8))
                             .child(switch_message([error] { return error.get(); }, palette))
                             .child(settings_switch_control(kLaunchAtLoginLabel, [enabled] { return enabled.get(); },
                                                            view::launch_at_login_activation(enabled, error), palette));
    return [group]() -> vyx::Element { return group; };
  });
}

// `initial` is only a fallback. If it is true and there is no projection, the switch shows on;
// once a projection says false, flag() yields 0 and the switch shows off.
vyx::Element approval_switch_editor(const SettingsPageState& state, bool initial) {
  auto projection = state.projection;
  // Empty means not known yet, which is kept apart from 0, a known "off".
  auto flag = [projection]() -> std::optional<uint8_t> {
    return projection.with([](const std::optional<WorkflowProjection>& now) -> std::optional<uint8_t> {
      if (!now) return std::nullopt;
      return now->require_approval ? 1 : 0;
    });
  };
  auto message = [projection]() -> std::optional<std::string> {
    return projection.with([](const std::optional<WorkflowProjection>& now) -> std::optional<std::string> {
      return now ? now->preference_notice : std::nullopt;
    });
  };
  return vyx::row(vyx::Styles().items_center().gap(8))
      .child(switch_message(message, state.palette))
      .child(settings_switch_control(
          kApprovalLabel, [flag, initial] { return flag().value_or(initial ? 1 : 0) == 1; },
          view::switch_row_activation(state.sender, flag, initial ? 1 : 0), state.palette));
}

}  // namespace corvanta::app::pages
