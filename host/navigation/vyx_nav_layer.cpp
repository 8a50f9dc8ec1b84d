/*
 * Draws a widget from two stored parts, an optional colour and an optional render node. The
 * setters replace a part and queue a redraw, and the snapshot later reads both, so no drawing
 * happens inside a setter. The parts live in a private C++ object that is created in instance init
 * and deleted in finalize.
 */
#include "host/navigation/vyx_nav_layer.hpp"

#include "common/cell/borrow_cell.hpp"
#include "host/view/vyx_view.hpp"

// The instance data; named outside an anonymous namespace because the
// GObject struct that points to it has external linkage.
namespace vyx::host {

struct NavLayerPrivate {
  corvanta::BorrowCell<RenderNodePtr> node{"navigation layer content"};
  // Empty means no fill at all, which counts as different from a fully transparent colour when
  // changes are compared.
  std::optional<GdkRGBA> background;
};

}  // namespace vyx::host

struct _VyxNavLayer {
  GtkWidget parent_instance;
  vyx::host::NavLayerPrivate* priv;
};

G_DEFINE_FINAL_TYPE(VyxNavLayer, vyx_nav_layer, GTK_TYPE_WIDGET)

namespace vyx::host {
namespace {

// The colour fills the whole widget first and the node goes on top. The node is painted at its own
// coordinates: it is neither scaled nor clipped to the widget here.
void nav_layer_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  NavLayerPrivate* p = VYX_NAV_LAYER(widget)->priv;
  if (p->background) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                                static_cast<float>(gtk_widget_get_height(widget)));
    gtk_snapshot_append_color(snapshot, &*p->background, &bounds);
  }
  // The borrow lasts until the function returns, so the node cannot be exchanged while it is being
  // appended.
  auto node = p->node.borrow();
  if (*node) gtk_snapshot_append_node(snapshot, node->get());
}

}  // namespace
}  // namespace vyx::host

// The private data goes first, because the parent's finalize must come last in a GObject chain.
static void vyx_nav_layer_finalize(GObject* object) {
  delete VYX_NAV_LAYER(object)->priv;
  G_OBJECT_CLASS(vyx_nav_layer_parent_class)->finalize(object);
}

static void vyx_nav_layer_class_init(VyxNavLayerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_nav_layer_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->measure = vyx::host::measure_nothing;
  widget_class->snapshot = vyx::host::nav_layer_snapshot;
}

// GObject allocates the instance without running C++ constructors, so the private object is built
// here. It therefore exists before g_object_new returns.
static void vyx_nav_layer_init(VyxNavLayer* layer) { layer->priv = new vyx::host::NavLayerPrivate(); }

namespace vyx::host {

VyxNavLayer* vyx_nav_layer_new() { return VYX_NAV_LAYER(g_object_new(VYX_TYPE_NAV_LAYER, nullptr)); }

// The old node is moved out under the mutable borrow and released only when the function returns.
// Its release thus runs with the cell free again. A null node clears the content.
void nav_layer_set_node(VyxNavLayer* layer, RenderNodePtr node) {
  RenderNodePtr old;
  {
    auto slot = layer->priv->node.borrow_mut();
    old = std::exchange(*slot, std::move(node));
  }
  gtk_widget_queue_draw(GTK_WIDGET(layer));
}

void nav_layer_set_background(VyxNavLayer* layer, std::optional<GdkRGBA> color) {
  std::optional<GdkRGBA>& current = layer->priv->background;
  // Presence is compared first, so both colours exist when gdk_rgba_equal reads them. None to none
  // is the same; red to none is a change.
  const bool same = current.has_value() == color.has_value() && (!color || gdk_rgba_equal(&*current, &*color));
  current = color;
  if (!same) gtk_widget_queue_draw(GTK_WIDGET(layer));
}

std::optional<GdkRGBA> nav_layer_background(VyxNavLayer* layer) { return layer->priv->background; }

// The pointer carries no reference of its own. Take one to keep the node beyond the next
// nav_layer_set_node or the end of the layer.
GskRenderNode* nav_layer_node(VyxNavLayer* layer) { return layer->priv->node.borrow()->get(); }

}  // namespace vyx::host
