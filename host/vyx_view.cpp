#include "host/vyx_view.hpp"

#include <algorithm>
#include <chrono>

#include "host/hooks.hpp"
#include "host/paint_timing.hpp"
#include "host/view_actions.hpp"
#include "host/widget_tree.hpp"

// The instance data; named outside an anonymous namespace because the
// GObject struct that points to it has external linkage.
namespace vyx::host {

// Part of the widget's own instance, right after GTK's header, and ordered
// so that what the layout pass touches for an animated view (hooks, dirty
// flag, the cell's borrow flags and the head of the state) follows the line
// GTK reads for any call on the widget.
struct ViewPrivate {
  // Outside the state cell: painting and signal handlers reach them while a
  // step holds the state.
  std::shared_ptr<Hooks> hooks;
  bool content_dirty = false;
  corvanta::BorrowCell<ViewState> state{"view state", new_view_state(0, ViewKind::Plain)};
  corvanta::BorrowCell<std::unique_ptr<SizeCallback>> size_callback{"size callback"};
  std::weak_ptr<Surface> surface;
};

}  // namespace vyx::host

struct _VyxView {
  GtkWidget parent_instance;
  // Built by init, destroyed by finalize.
  vyx::host::ViewPrivate priv;
};

G_DEFINE_FINAL_TYPE(VyxView, vyx_view, GTK_TYPE_WIDGET)

namespace vyx::host {
namespace {

void run_size_callback(VyxView* view, float width, float height) {
  ViewPrivate* p = &view->priv;
  {
    auto callback = p->size_callback.borrow();
    if (!*callback) return;
  }
  auto callback = p->size_callback.borrow_mut();
  (*callback)->on_size(width, height);
}

void place_child(GtkWidget* child, const GskTransform* view_transform, float x, float y, float width, float height,
                 float scale) {
  TransformPtr t = child_transform(view_transform, x, y, scale);
  gtk_widget_allocate(child, allocation_length(width), allocation_length(height), -1, t.release());
}

void view_size_allocate(GtkWidget* widget, int width, int height, int) {
  VyxView* view = VYX_VIEW(widget);
  run_size_callback(view, static_cast<float>(width), static_cast<float>(height));

  float sx = 0;
  float sy = 0;
  bool mirrored = false;
  std::vector<ForeignChild> foreign;
  {
    auto state = view_state(view);
    if (state->scroll) {
      ContentOffset c = content_offset(*state->scroll, state->frame.width, state->frame.height);
      sx = c.x;
      sy = c.y;
      mirrored = state->scroll->mirrored;
    }
    foreign = state->foreign_children;
  }
  const float scale = widget_scale(widget);

  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    auto it = std::find_if(foreign.begin(), foreign.end(), [&](const ForeignChild& f) { return f.widget == child; });
    if (it != foreign.end()) {
      place_child(child, nullptr, it->rect.x, it->rect.y, it->rect.width, it->rect.height, scale);
    } else if (GTK_IS_POPOVER(child)) {
      gtk_popover_present(GTK_POPOVER(child));
    } else if (VYX_IS_VIEW(child)) {
      Rect frame;
      float ox;
      float oy;
      TransformPtr own;
      {
        auto s = view_state(VYX_VIEW(child));
        frame = s->frame;
        ox = s->host_translation_x;
        oy = s->host_translation_y;
        own = view_transform(*s);
      }
      float x = frame.x - sx + ox;
      if (mirrored) x = static_cast<float>(width) - x - frame.width;
      float y = frame.y - sy + oy;
      place_child(child, own.get(), x, y, frame.width, frame.height, scale);
    }
  }
}

// Views with a size callback are surface roots: their snapshot is the whole
// surface's paint time.
void view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  VyxView* view = VYX_VIEW(widget);
  PaintTiming& timing = paint_timing();
  if (!timing.on || !*view->priv.size_callback.borrow()) {
    view_hooks(view).paint_view_decoration(view, snapshot);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  view_hooks(view).paint_view_decoration(view, snapshot);
  timing.paint += std::chrono::steady_clock::now() - start;
}

gboolean view_contains(GtkWidget* widget, double x, double y) {
  auto state = view_state(VYX_VIEW(widget));
  if (state->style->hidden || state->props->pointer_events == PointerEvents::BoxNone) return FALSE;
  const EdgeInsets& slop = state->props->hit_slop;
  const double width = gtk_widget_get_width(widget);
  const double height = gtk_widget_get_height(widget);
  return -static_cast<double>(slop.left) <= x && x < width + slop.right && -static_cast<double>(slop.top) <= y &&
         y < height + slop.bottom;
}

}  // namespace
}  // namespace vyx::host

static void vyx_view_dispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  G_OBJECT_CLASS(vyx_view_parent_class)->dispose(object);
}

static void vyx_view_finalize(GObject* object) {
  VyxView* view = VYX_VIEW(object);
  view->priv.~ViewPrivate();
  G_OBJECT_CLASS(vyx_view_parent_class)->finalize(object);
}

static void vyx_view_class_init(VyxViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = vyx_view_dispose;
  object_class->finalize = vyx_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = vyx::host::measure_nothing;
  widget_class->size_allocate = vyx::host::view_size_allocate;
  widget_class->snapshot = vyx::host::view_snapshot;
  widget_class->contains = vyx::host::view_contains;
  // A view is no accessible object of its own until its props or events make it one.
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
  vyx::host::install_view_actions(widget_class);
}

static void vyx_view_init(VyxView* view) { new (&view->priv) vyx::host::ViewPrivate(); }

namespace vyx::host {

void measure_nothing(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimum_baseline,
                     int* natural_baseline) {
  *minimum = 0;
  *natural = 0;
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

VyxView* vyx_view_new() {
  VyxView* view = VYX_VIEW(g_object_new(VYX_TYPE_VIEW, nullptr));
  // Until its props and events say what it is, a view offers no action.
  offer_view_action(view, ViewAction::None);
  return view;
}

corvanta::BorrowCell<ViewState>::Shared view_state(VyxView* view) { return view->priv.state.borrow(); }
corvanta::BorrowCell<ViewState>::Exclusive view_state_mut(VyxView* view) { return view->priv.state.borrow_mut(); }
bool view_state_busy(VyxView* view) { return view->priv.state.borrowed(); }
ViewKind view_kind(VyxView* view) { return view_state(view)->kind; }

void set_size_callback(VyxView* view, std::unique_ptr<SizeCallback> callback) {
  std::unique_ptr<SizeCallback> old;
  {
    auto slot = view->priv.size_callback.borrow_mut();
    old = std::exchange(*slot, std::move(callback));
  }
  // Dropped here, outside the cell: a native fill runs once more as it goes.
}

void attach_view(VyxView* view, const std::shared_ptr<Surface>& surface, std::shared_ptr<Hooks> hooks) {
  view->priv.surface = surface;
  view->priv.hooks = std::move(hooks);
}

void set_view_hooks(VyxView* view, std::shared_ptr<Hooks> hooks) { view->priv.hooks = std::move(hooks); }

void adopt_view_owner(VyxView* child, VyxView* parent) {
  child->priv.surface = parent->priv.surface;
  child->priv.hooks = parent->priv.hooks;
}

std::shared_ptr<Surface> view_surface(VyxView* view) { return view->priv.surface.lock(); }
Hooks* view_hooks_of(VyxView* view) { return view->priv.hooks.get(); }

bool content_dirty(VyxView* view) { return view->priv.content_dirty; }
void set_content_dirty(VyxView* view, bool dirty) { view->priv.content_dirty = dirty; }

void relayout_view(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_allocate(parent);
  gtk_widget_queue_draw(widget);
  view_hooks(view).invalidate_backdrops(view);
}

void mark_content_dirty(VyxView* view) {
  view->priv.content_dirty = true;
  gtk_widget_queue_draw(GTK_WIDGET(view));
  view_hooks(view).invalidate_backdrops(view);
}

void set_host_translation(VyxView* view, float x, float y) {
  {
    auto state = view_state_mut(view);
    // NaN never equals, so a NaN always counts as a change.
    if (state->host_translation_x == x && state->host_translation_y == y) return;
    state->host_translation_x = x;
    state->host_translation_y = y;
  }
  relayout_view(view);
}

}  // namespace vyx::host
