/*
 * Draws the rail in two steps: the mesh list is first reduced to small comparable faces, then each
 * face becomes a keyed tile component. The memo compares the whole vector of faces, and
 * `MeshTileInputs` compares a single tile, so a change stops at the first level where nothing
 * visible differs. Clicks and keys on a tile share one activation, which goes out through the
 * sender; the selection comes back with the next mesh list, as no tile stores it.
 */
#include "src/app/pages/mesh_switcher.hpp"

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/mesh_header.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/texts/mesh_initials.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"

namespace corvanta::app::pages {
namespace {

constexpr const char* kAddMeshLabel = "Create or join another mesh";

vyx::Element add_mesh_tile(const view::Palette& palette, vyx::Sender<UiAction> sender) {
  view::Activation open = view::navigate_activation(std::move(sender), kCreateOrJoinPage);
  vyx::Element tile = vyx::view(vyx::Styles()
                                    .size(38, 38)
                                    .corner_radius(11)
                                    .items_center()
                                    .justify_center()
                                    .border(1.5f, palette.text_primary.scaled_alpha(0.16f))
                                    .border_style(vyx::LineStyle::Dashed)
                                    .hovered(vyx::Decoration().border(palette.teal)))
                          .role("button")
                          .label(kAddMeshLabel)
                          .on_press(open)
                          .child(view::icon_svg("plus", palette.text_tertiary, 15));
  // Gets the same activation as `on_press`, so that the space key and a click cannot drift apart.
  tile = key_focus::make_focusable(std::move(tile), kAddMeshLabel, open, {"space"}, key_focus::never_captures(),
                                   key_focus::FocusVariant::Plain);
  return help_hint(std::move(tile), kAddMeshLabel, palette);
}

}  // namespace

// Keeps the order of the list and copies the texts, so the faces stay valid after the list has
// changed. With meshes a and b and b current, `selected` is false, then true; without a current
// mesh it is false throughout.
std::vector<MeshTileFace> mesh_tile_faces(const MeshList& list, const view::Palette& palette) {
  const MeshRow* current = current_mesh_row(list);
  std::vector<MeshTileFace> faces;
  faces.reserve(list.meshes.size());
  for (const MeshRow& row : list.meshes) {
    // The values are matched to the fields of `MeshTileFace` by position. The first three are all
    // texts, so a swapped pair would still compile.
    faces.push_back(MeshTileFace{row.instance, row.display_name, row.status_text, mesh_status_colour(row, palette),
                                 current && current->instance == row.instance});
  }
  return faces;
}

vyx::Element mesh_picker_row(const MeshTileFace& face, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  view::Activation pick = view::mesh_picker_activation(std::move(sender), face.instance);
  const bool selected = face.selected;
  // Both colours of the pair are the same black at alpha 199 of 255, about 78%, so the initials on
  // the teal fill do not vary with the theme.
  const vyx::ThemedColor initials_colour =
      selected ? vyx::ThemedColor{vyx::Color::rgba8(0, 0, 0, 199), vyx::Color::rgba8(0, 0, 0, 199)}
               : palette.text_secondary;
  vyx::Element tile = vyx::view(vyx::Styles()
                                    .size(38, 38)
                                    .corner_radius(11)
                                    .items_center()
                                    .justify_center()
                                    .background(selected ? palette.teal : palette.hover_fill)
                                    .hovered(vyx::Decoration().border(palette.text_primary)))
                          .role("button")
                          .label(face.display_name + ", " + face.status_text)
                          .selected(selected)
                          .on_press(pick)
                          .child(vyx::text(texts::mesh_initials(face.display_name), vyx::Styles()
                                                                                     .font_family(view::kFontStack)
                                                                                     .font_size(13)
                                                                                     .font_weight(700)
                                                                                     .color(initials_colour)));
  if (selected) {
    // The ring is placed absolutely, so selecting a tile does not shift its neighbours. Its
    // numbers follow from the tile: 3.5 out on every side gives 38 + 2 × 3.5 = 45, and the corner
    // radius grows from 11 to 14.5. Change them together.
    tile.child(vyx::view(vyx::Styles()
                             .absolute()
                             .left(-3.5f)
                             .top(-3.5f)
                             .size(45, 45)
                             .corner_radius(14.5f)
                             .border(2, palette.teal.scaled_alpha(0.5f))));
  }
  // The status dot hangs 3 over the bottom right corner. Its border has the window's background
  // colour, which sets it apart from the tile, and the oversized radius makes it round.
  tile.child(vyx::view(vyx::Styles()
                           .absolute()
                           .right(-3)
                           .bottom(-3)
                           .size(10, 10)
                           .corner_radius(9999)
                           .border(2, palette.window_background)
                           .background(face.status_colour)));
  // The focus name is built from the instance, not the display name, so two meshes shown under the
  // same name remain separate focus targets.
  tile = key_focus::make_focusable(std::move(tile), "mesh:" + face.instance, pick, {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);
  return help_hint(std::move(tile), face.display_name + " — " + face.status_text, palette);
}

namespace {

struct MeshTileInputs {
  MeshTileFace face;
  view::Palette palette;
  vyx::Sender<UiAction> sender;
  // The sender is left out, so inputs that differ in nothing else count as equal. That fits the
  // rail, which hands every tile a copy of the one sender it captured.
  friend bool operator==(const MeshTileInputs& a, const MeshTileInputs& b) {
    return a.face == b.face && a.palette == b.palette;
  }
};

}  // namespace

vyx::Element mesh_switcher(vyx::Signal<MeshList> mesh_list, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  return vyx::component("MeshSwitcher", [mesh_list, palette, sender]() -> vyx::RenderFn {
    // A tick of a mesh's counters changes no face: the rail stays as it is.
    auto faces = vyx::create_memo<std::vector<MeshTileFace>>(
        [mesh_list, palette] { return mesh_list.with([&](const MeshList& list) { return mesh_tile_faces(list, palette); }); },
        vyx::by_value<std::vector<MeshTileFace>>());
    return [faces, palette, sender]() -> vyx::Element {
      vyx::Element rail = vyx::column(vyx::Styles().items_center().gap(12).padding_vertical(14));
      // A change in one face runs this loop for all of them. With three meshes and one new status
      // text, three sets of inputs are built, but two compare equal to the former ones and their
      // tiles stay. The key ties a tile to its mesh rather than to its place in the rail.
      for (const MeshTileFace& face : faces.get()) {
        // Each tile redraws only when its own face changes.
        rail.child(vyx::component<MeshTileInputs>("MeshTile", MeshTileInputs{face, palette, sender},
                                                  [](vyx::Signal<MeshTileInputs> inputs) -> vyx::RenderFn {
                                                    // The inputs are read in here, not in the enclosing
                                                    // function that sets the tile up, so that a changed
                                                    // face reaches the drawn tile.
                                                    return [inputs]() -> vyx::Element {
                                                      const MeshTileInputs in = inputs.get();
                                                      return mesh_picker_row(in.face, in.palette, in.sender);
                                                    };
                                                  })
                       .key(face.instance));
      }
      // Stands outside the loop, so the rail ends with it even when the list is empty.
      rail.child(add_mesh_tile(palette, sender).key("add"));
      return rail;
    };
  });
}

}  // namespace corvanta::app::pages
