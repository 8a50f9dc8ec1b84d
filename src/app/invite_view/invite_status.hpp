#pragma once
// The line under the invite (service reachable, time left, what the wizard
// waits for) and the content and action of the copy-link pill.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/invite_wizard.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::invite_view {

using workflow::InviteWizardState;
using workflow::UiAction;

// The wizard's state as the page router holds it; none before the first.
using WizardStateMemo = vyx::Memo<std::optional<InviteWizardState>>;

namespace status_case {
struct Probing {
  friend bool operator==(const Probing&, const Probing&) = default;
};
struct Failure {
  std::string text;
  friend bool operator==(const Failure&, const Failure&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct Caption {
  std::string text;  // "Connecting…" or "Renewing…"
  friend bool operator==(const Caption&, const Caption&) = default;
};
struct AwaitingDecision {
  friend bool operator==(const AwaitingDecision&, const AwaitingDecision&) = default;
};
struct AwaitingDevice {
  friend bool operator==(const AwaitingDevice&, const AwaitingDevice&) = default;
};
struct Countdown {
  std::string remaining;  // "2:05"
  float fraction = 0;     // of the lifetime, 0 to 1
  bool urgent = false;    // 8 seconds or fewer
  friend bool operator==(const Countdown&, const Countdown&) = default;
};
}  // namespace status_case

using StatusCase = std::variant<status_case::Probing, status_case::Failure, status_case::Nothing, status_case::Caption,
                                status_case::AwaitingDecision, status_case::AwaitingDevice, status_case::Countdown>;

StatusCase invite_status_case(const InviteWizardState& state);
status_case::Countdown invite_countdown(uint64_t seconds_left, uint64_t lifetime_secs);

// The 14 px ring whose arc shows the fraction left, from twelve o'clock.
std::string countdown_ring_svg(float fraction, vyx::Color arc, vyx::Color primary_text);

vyx::Element invite_status_line(WizardStateMemo state, const view::Palette& palette, vyx::Sender<UiAction> sender);

// "Copy invite link" with its icon, or "Copied" once the flag is set.
vyx::Element copy_link_content(vyx::Signal<bool> copied, vyx::ThemedColor colour);
// Posts the link for the clipboard and marks it copied, posted or not.
void copy_invite_link(const vyx::Sender<UiAction>& sender, const std::string& link, vyx::Signal<bool> copied);

}  // namespace corvanta::app::invite_view
