#pragma once
// The rail of mesh tiles at the left of the mesh page, and its add tile.

#include <string>
#include <vector>

#include "src/app/pages/main_window_content.hpp"

namespace corvanta::app::pages {

// What a tile shows of its mesh.
struct MeshTileFace {
  std::string instance;
  std::string display_name;
  std::string status_text;
  vyx::ThemedColor status_colour;
  bool selected = false;
  friend bool operator==(const MeshTileFace&, const MeshTileFace&) = default;
};

std::vector<MeshTileFace> mesh_tile_faces(const MeshList& list, const view::Palette& palette);
vyx::Element mesh_picker_row(const MeshTileFace& face, const view::Palette& palette, vyx::Sender<UiAction> sender);
// The rail over the window's mesh list: one tile per mesh, then the add tile.
vyx::Element mesh_switcher(vyx::Signal<MeshList> mesh_list, const view::Palette& palette,
                           vyx::Sender<UiAction> sender);

}  // namespace corvanta::app::pages
