/*
 * Binds the plain element builders to signals. Each component reads its signals inside the render
 * function, passes the values on by reference and keeps nothing between renders.
 */
#include "src/app/pages/mesh_status_parts.hpp"

#include "src/app/pages/membership_panel.hpp"
#include "src/app/pages/mesh_status_area.hpp"

namespace corvanta::app::pages {

vyx::Element mesh_status_part(vyx::Signal<MeshList> mesh_list,
                              vyx::Signal<std::optional<WorkflowProjection>> projection, const view::Palette& palette,
                              vyx::Sender<UiAction> sender) {
  // The palette arrives by reference but is captured by value, so later renders do not depend on
  // the caller's object.
  return vyx::component("MeshStatusArea", [mesh_list, projection, palette, sender]() -> vyx::RenderFn {
    return [mesh_list, projection, palette, sender]() -> vyx::Element {
      // Read in place: a copy of the row and the projection would cost as
      // much as their lists of peers on every tick.
      std::vector<vyx::Element> items = mesh_list.with([&](const MeshList& list) {
        // The row points into the list, so it is used up inside this callback; that is why the
        // projection is read in a nested one.
        const MeshRow* row = current_mesh_row(list);
        // Without a current mesh the projection is not read, and the empty list becomes an empty
        // element below.
        if (!row) return std::vector<vyx::Element>{};
        return projection.with([&](const std::optional<WorkflowProjection>& current) {
          return mesh_status_area(*row, palette, sender, current);
        });
      });
      if (items.empty()) return vyx::empty();
      vyx::Element stack = vyx::column(vyx::Styles().gap(12));
      for (vyx::Element& item : items) stack.child(std::move(item));
      return stack;
    };
  });
}

vyx::Element lone_membership_panel_part(vyx::Signal<std::optional<WorkflowProjection>> projection,
                                        const view::Palette& palette, vyx::Sender<UiAction> sender) {
  return vyx::component("LoneMembershipPanel", [projection, palette, sender]() -> vyx::RenderFn {
    return [projection, palette, sender]() -> vyx::Element {
      std::optional<vyx::Element> panel = projection.with([&](const std::optional<WorkflowProjection>& current) {
        // A missing projection and a panel with nothing to show both end as no value, and so as an
        // empty element.
        return current ? membership_panel(*current, palette, sender) : std::nullopt;
      });
      return panel ? std::move(*panel) : vyx::empty();
    };
  });
}

}  // namespace corvanta::app::pages
