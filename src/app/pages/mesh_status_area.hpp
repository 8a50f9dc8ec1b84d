#pragma once
// What the mesh page says between the header and the peers: the membership
// panel, one line on how the daemon runs, the Remote Desktop notice and, for
// a mesh alone, how to add a device.

#include <optional>
#include <string>
#include <vector>

#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

// Healthy, or a live daemon status is known: the header's rule for Start.
bool mesh_counts_as_live(const workflow::MeshRow& row);

// The line on the daemon's state, none while a live mesh has nothing to add.
std::optional<std::string> mesh_status_line(const workflow::MeshRow& row);

// The stack, top to bottom; possibly empty. The page spaces the items.
std::vector<vyx::Element> mesh_status_area(const workflow::MeshRow& row, const view::Palette& palette,
                                           vyx::Sender<workflow::UiAction> sender,
                                           const std::optional<workflow::WorkflowProjection>& projection);

// The same with the mesh's Remote Desktop notice given.
std::vector<vyx::Element> mesh_status_area(const workflow::MeshRow& row, std::optional<std::string> desktop_notice,
                                           const view::Palette& palette, vyx::Sender<workflow::UiAction> sender,
                                           const std::optional<workflow::WorkflowProjection>& projection);

}  // namespace corvanta::app::pages
