#pragma once
// VyxNavLayer: the background of a navigation screen, and the ghosts and
// overlays of transitions. It paints an optional colour and a content node
// (a screen's or layer's last picture, or an effect's frame).

#include <gtk/gtk.h>

#include <optional>

#include "host/gtk/gtk_ptr.hpp"

G_BEGIN_DECLS
#define VYX_TYPE_NAV_LAYER (vyx_nav_layer_get_type())
G_DECLARE_FINAL_TYPE(VyxNavLayer, vyx_nav_layer, VYX, NAV_LAYER, GtkWidget)
G_END_DECLS

namespace vyx::host {

// A new layer (floating reference).
VyxNavLayer* vyx_nav_layer_new();

void nav_layer_set_node(VyxNavLayer* layer, RenderNodePtr node);
// Redraws only when the colour changed.
void nav_layer_set_background(VyxNavLayer* layer, std::optional<GdkRGBA> color);
std::optional<GdkRGBA> nav_layer_background(VyxNavLayer* layer);
// The content node, owned by the layer.
GskRenderNode* nav_layer_node(VyxNavLayer* layer);

}  // namespace vyx::host
