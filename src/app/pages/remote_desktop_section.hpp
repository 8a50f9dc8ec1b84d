#pragma once
// The end of the settings page's "Remote Desktop" card: how sharing this
// computer's desktop with the chosen mesh stands, what became of the last
// consent request, and "Ask again" or "Revoke". Follows the projection by
// itself.

#include <optional>
#include <string>

#include "src/app/texts/sharing_status.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {


// What the section shows: the mesh's row's status once a projection exists
// (the page's copy is no longer used then), else the page's copy.
std::optional<texts::SharingStatus> section_sharing_status(const std::optional<std::string>& mesh_id,
                                                           const std::optional<texts::SharingStatus>& given,
                                                           const std::optional<workflow::WorkflowProjection>& projection);

// The status sentence, a command in monospace, the outcome (red for an
// error) and the consent buttons, beside an amber icon.
vyx::Element sharing_panel(const texts::SharingStatus& status, const view::Palette& palette,
                           vyx::Sender<workflow::UiAction> sender);

struct RemoteDesktopSectionInputs {
  std::optional<std::string> mesh_id;
  std::optional<texts::SharingStatus> given;
  vyx::Signal<std::optional<workflow::WorkflowProjection>> projection;
  vyx::Sender<workflow::UiAction> sender;
  view::Palette palette;
};

// A divider and the panel, or an empty element when there is nothing to show.
vyx::Element remote_desktop_section(RemoteDesktopSectionInputs in);

}  // namespace corvanta::app::pages
