#pragma once
// The page of one mesh: the switcher rail, the header of the current mesh
// and the scrolling area under it.

#include "src/app/pages/main_window_content.hpp"

namespace corvanta::app::pages {

vyx::Element mesh_page(vyx::Signal<MeshList> mesh_list, vyx::Signal<std::optional<WorkflowProjection>> projection,
                       const view::Palette& palette, vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
