#pragma once
// The mesh page's reactive parts that speak about memberships and the run
// state: each follows the values by itself, so a new projection rebuilds it
// without touching the page's layout.

#include <optional>

#include "src/app/pages/main_window_content.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

// The current mesh's status area, its items spaced as the page spaces its
// column; an empty element while it has nothing to say.
vyx::Element mesh_status_part(vyx::Signal<MeshList> mesh_list,
                              vyx::Signal<std::optional<WorkflowProjection>> projection, const view::Palette& palette,
                              vyx::Sender<UiAction> sender);

// The membership panel alone, for a window without meshes.
vyx::Element lone_membership_panel_part(vyx::Signal<std::optional<WorkflowProjection>> projection,
                                        const view::Palette& palette, vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
