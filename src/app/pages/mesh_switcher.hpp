#pragma once
// The rail of mesh tiles at the left of the mesh page, and its add tile.

#include "src/app/pages/main_window_content.hpp"

namespace corvanta::app::pages {

vyx::Element mesh_picker_row(const MeshRow& row, bool selected, const view::Palette& palette,
                             vyx::Sender<UiAction> sender);
vyx::Element mesh_switcher(const MeshList& list, const view::Palette& palette, vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
