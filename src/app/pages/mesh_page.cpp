#include "src/app/pages/mesh_page.hpp"

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/mesh_header.hpp"
#include "src/app/pages/mesh_status_parts.hpp"
#include "src/app/pages/mesh_switcher.hpp"
#include "src/app/pages/peer_list.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

struct MeshPageInputs {
  vyx::Signal<MeshList> mesh_list;
  vyx::Signal<std::optional<WorkflowProjection>> projection;
  view::Palette palette;
  vyx::Sender<UiAction> sender;
};

// Each part re-selects the current row and rebuilds on its own, so a new
// status rebuilds what shows it but never the page's layout.
vyx::Element mesh_header_part(const MeshPageInputs& in) {
  return live_mesh_header(in.mesh_list, in.projection, in.palette, in.sender);
}

// The peer list reads only what it shows of the row, so a new uptime or
// status of the mesh leaves it alone. The last source is kept and handed on
// again while equal, so that an unchanged list of peers is compared, never
// copied.
vyx::Element mesh_peers_part(const MeshPageInputs& in, vyx::ElementRef scroll) {
  return vyx::component("MeshPeers", [in, scroll]() -> vyx::RenderFn {
    using SharedSource = SharedPeerListSource;
    auto last = std::make_shared<SharedSource>();
    auto source = vyx::create_memo<SharedSource>(
        [in, last] {
          return in.mesh_list.with([&](const MeshList& list) -> SharedSource {
            const MeshRow* row = current_mesh_row(list);
            if (!row) return *last = nullptr;
            const bool routable = routable_overlay(*row);
            const PeerListSource* held = last->get();
            if (!held || !same_peer_list(*held, *row, routable)) {
              *last = std::make_shared<const PeerListSource>(peer_list_source(*row, routable));
            }
            return *last;
          });
        },
        [](const SharedSource& a, const SharedSource& b) { return a == b; });
    // Reads nothing itself: the list follows the source on its own.
    return [in, source, scroll]() -> vyx::Element {
      return peer_list([source] { return source.get(); }, in.palette, in.sender, scroll);
    };
  });
}

vyx::Element mesh_switcher_part(const MeshPageInputs& in) { return mesh_switcher(in.mesh_list, in.palette, in.sender); }

vyx::Element mesh_layout(const MeshPageInputs& in) {
  vyx::ElementRef scroll_ref;
  vyx::ElementRef end_ref;
  key_focus::key_focus_item(scroll_ref, end_ref);
  vyx::Element rail = vyx::scroll_view(false, vyx::Styles().width(66).no_shrink()).child(mesh_switcher_part(in));
  vyx::Element main = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0))
                          .child(mesh_header_part(in))
                          .child(vyx::view(vyx::Styles().height(1).no_shrink().background(in.palette.separator)))
                          .child(vyx::scroll_view(false, vyx::Styles().grow(1).shrink(1).basis(0))
                                     .ref(scroll_ref)
                                     .child(vyx::column(vyx::Styles().padding(14).gap(12))
                                                .child(mesh_status_part(in.mesh_list, in.projection, in.palette,
                                                                        in.sender))
                                                .child(mesh_peers_part(in, scroll_ref))))
                          .child(vyx::view().ref(end_ref));
  return vyx::row(vyx::Styles().grow(1).shrink(1).basis(0).min_height(0))
      .id("mesh-page")
      .child(std::move(rail))
      .child(vyx::view(vyx::Styles().width(1).background(in.palette.separator)))
      .child(std::move(main));
}

}  // namespace

vyx::Element mesh_page(vyx::Signal<MeshList> mesh_list, vyx::Signal<std::optional<WorkflowProjection>> projection,
                       const view::Palette& palette, vyx::Sender<UiAction> sender) {
  MeshPageInputs in{mesh_list, projection, palette, std::move(sender)};
  return vyx::component("MeshPage", [in]() -> vyx::RenderFn {
    auto current_mesh_id = vyx::create_memo<std::optional<std::string>>(
        [list = in.mesh_list] {
          return list.with([](const MeshList& value) {
            const MeshRow* row = current_mesh_row(value);
            return row ? std::optional<std::string>(row->instance) : std::nullopt;
          });
        },
        vyx::by_value<std::optional<std::string>>());
    return [in, current_mesh_id]() -> vyx::Element {
      if (current_mesh_id.get()) return mesh_layout(in);
      // No mesh: the membership panel's place.
      return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).padding(14))
          .id("mesh-page")
          .child(lone_membership_panel_part(in.projection, in.palette, in.sender));
    };
  });
}

}  // namespace corvanta::app::pages
