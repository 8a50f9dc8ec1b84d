#pragma once
// The top block of the mesh page: who and where this computer is, how the
// mesh runs, and Start, Invite and Stop.

#include <optional>

#include "src/app/pages/main_window_content.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"

namespace corvanta::app::pages {

enum class HeaderButton : uint8_t { Start, Invite, Stop };

// The run buttons that fit the row's state, left to right.
std::vector<HeaderButton> header_buttons(const workflow::MeshRow& row);

// The colour of the mesh's run state (status text, switcher dot).
vyx::ThemedColor mesh_status_colour(const workflow::MeshRow& row, const view::Palette& palette);

// Whether the summary routes overlay addresses, so the address is worth copying.
bool overlay_address_shown(const workflow::MeshRow& row);

// The header of the current mesh of `mesh_list` (nothing without one), each
// of its lines redrawn only when what it shows changes.
vyx::Element live_mesh_header(vyx::Signal<MeshList> mesh_list,
                              vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                              const view::Palette& palette, vyx::Sender<workflow::UiAction> sender);

vyx::Element mesh_header(const workflow::MeshRow& row, const view::Palette& palette,
                         vyx::Sender<workflow::UiAction> sender,
                         const std::optional<workflow::WorkflowProjection>& projection);

}  // namespace corvanta::app::pages
