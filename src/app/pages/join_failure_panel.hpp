#pragma once
// A failed join beside the input it concerns: its title, the next step and
// one button per follow-up the enrollment offers.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/join_failure.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/page_actions.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

// Where a panel sits: after the invite link's hint, or after the display name.
inline constexpr uint8_t kFailureAtInviteLink = 0;
inline constexpr uint8_t kFailureAtDisplayName = 1;

struct JoinFailureInputs {
  vyx::Sender<workflow::UiAction> sender;
  vyx::Signal<std::optional<workflow::WorkflowProjection>> projection;
  vyx::Signal<std::string> display_name;
  vyx::Signal<std::string> invite_link;
  vyx::Signal<bool> replacement_confirmed;
  view::Palette palette;
  uint8_t position = kFailureAtInviteLink;
};

// The failure a panel at `position` shows, if any: one that concerns
// neither input shows after the display name.
const workflow::phase::Failed* join_failure_at(const std::optional<workflow::WorkflowProjection>& projection,
                                               uint8_t position);

std::string join_failure_action_label(const JoinAction& action);

// What `action` would do with these form values now; none when it is
// refused without a reason.
std::optional<workflow::FailurePanelAnswer> join_failure_action_request(
    const workflow::WorkflowProjection& projection, const JoinAction& action, const std::string& display_name,
    const std::string& invite_link, bool replacement_confirmed);

// A button's click: evaluates again with the current values; "Join as"
// writes its name into the form before posting.
void run_join_failure_action(const JoinAction& action, const JoinFailureInputs& inputs);

vyx::Element join_failure_panel(JoinFailureInputs inputs);

}  // namespace corvanta::app::pages
