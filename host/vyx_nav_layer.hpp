#pragma once
// VyxNavLayer: the background of a navigation screen. It paints an optional
// colour and, during a transition, the captured content of a screen.

#include <gtk/gtk.h>

#include <optional>

#include "host/gtk_ptr.hpp"

G_BEGIN_DECLS
#define VYX_TYPE_NAV_LAYER (vyx_nav_layer_get_type())
G_DECLARE_FINAL_TYPE(VyxNavLayer, vyx_nav_layer, VYX, NAV_LAYER, GtkWidget)
G_END_DECLS

namespace vyx::host {

// A new layer (floating reference).
VyxNavLayer* vyx_nav_layer_new();

void nav_layer_set_node(VyxNavLayer* layer, RenderNodePtr node);
void nav_layer_set_background(VyxNavLayer* layer, std::optional<GdkRGBA> color);

}  // namespace vyx::host
