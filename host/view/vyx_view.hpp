#pragma once
// VyxView: the widget of one framework node. The framework's layout sizes it;
// its allocation places the children from their view states, snapped to
// device pixels.

#include <gtk/gtk.h>

#include <memory>

#include "host/view/size_callback.hpp"
#include "common/cell/borrow_cell.hpp"
#include "host/view/view_state.hpp"

G_BEGIN_DECLS
#define VYX_TYPE_VIEW (vyx_view_get_type())
G_DECLARE_FINAL_TYPE(VyxView, vyx_view, VYX, VIEW, GtkWidget)
G_END_DECLS

namespace vyx::host {

class Hooks;
class Surface;

// The measure of the host's widgets: nothing, at once. The framework's layout
// sizes them.
void measure_nothing(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                     int* minimum_baseline, int* natural_baseline);

// A view with a fresh state for node 0, kind 0 (floating reference).
VyxView* vyx_view_new();

corvanta::BorrowCell<ViewState>::Shared view_state(VyxView* view);
// The node id the view stands for.
inline uint32_t node_of(VyxView* view) { return view_state(view)->node_id; }
corvanta::BorrowCell<ViewState>::Exclusive view_state_mut(VyxView* view);
// Whether a step holds the view's state now (signal handlers skip their work then).
bool view_state_busy(VyxView* view);
ViewKind view_kind(VyxView* view);

// The surface a view belongs to (held weakly) and the hooks it paints and
// reports through: set when the surface makes the view; a test may give a
// bare view hooks, or let a child take its parent's.
void attach_view(VyxView* view, const std::shared_ptr<Surface>& surface, std::shared_ptr<Hooks> hooks);
void set_view_hooks(VyxView* view, std::shared_ptr<Hooks> hooks);
void adopt_view_owner(VyxView* child, VyxView* parent);
// Null once the surface is gone, or for a bare view.
std::shared_ptr<Surface> view_surface(VyxView* view);
Hooks* view_hooks_of(VyxView* view);

// Replaces the size callback; the old one is dropped outside the cell.
void set_size_callback(VyxView* view, std::unique_ptr<SizeCallback> callback);

bool content_dirty(VyxView* view);
void set_content_dirty(VyxView* view, bool dirty);

// Queues the parent's allocation, redraws, and re-captures dependent backdrops.
void relayout_view(VyxView* view);
void mark_content_dirty(VyxView* view);
void set_host_translation(VyxView* view, float x, float y);

}  // namespace vyx::host
