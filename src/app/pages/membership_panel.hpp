#pragma once
// The card through which the window speaks about this computer's
// memberships: loading and quitting, a create or join under way, a saved
// membership, a pending enrollment to recover or abandon, an unknown
// outcome, a refusal, and a selected membership that predates the member
// list. Absent when it has nothing to say.

#include <optional>
#include <string>

#include "src/app/pages/reload_button.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

inline constexpr const char* kPanelButtonReason = "Not available right now.";

// What the workflow's phase says, none when it says nothing.
std::optional<std::string> membership_phase_text(const workflow::WorkflowProjection& projection);

// The pending enrollment's sentence, its operation shortened to its first
// four bytes.
std::string pending_enrollment_text(const recovery::Pending& pending);

// The settings page hands its rows' state in `reload`, so that the panel's
// Reload resets them too; every other page passes none.
std::optional<vyx::Element> membership_panel(const workflow::WorkflowProjection& projection,
                                             const view::Palette& palette, vyx::Sender<workflow::UiAction> sender,
                                             std::optional<ReloadResets> reload = std::nullopt);

// The create-or-join page's place for the panel, following the projection:
// the panel above 16 units of space, else an empty element.
vyx::Element create_join_membership_slot(vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                                         const view::Palette& palette, vyx::Sender<workflow::UiAction> sender);

}  // namespace corvanta::app::pages
