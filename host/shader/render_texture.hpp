#pragma once
// Rendering view trees into pixels through the window's renderer: the
// content of shader views, backdrops, and whole views for navigation
// transitions; and the visibility tests that pause work for hidden views.

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "host/gtk/gtk_ptr.hpp"
#include "host/gtk/weak_widget.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/shader/shader.hpp"

namespace vyx::host {

// The fractional scale of the widget's native surface, else its scale factor.
float native_scale_factor(GtkWidget* widget);
// The renderer of the widget's native, if it has one.
GskRenderer* widget_renderer(GtkWidget* widget);

// The view's children painted into a node, scaled and moved by the margin.
RenderNodePtr render_content_node(VyxView* view, float margin, float scale);
// The node rendered at the size of a frame of the view; null when the view
// has no renderer or its extent is not above 0.
vyx::SharedImage render_node_pixels(VyxView* view, GskRenderNode* node, float margin, float width, float height,
                                    float scale);
// Renders what the snapshot holds (consuming it) over at least 1 x 1 pixels.
vyx::SharedImage render_node_texture(GskRenderer* renderer, GtkSnapshot* snapshot, float width, float height);
vyx::SharedImage texture_pixels(GdkTexture* texture);
// A premultiplied RGBA memory texture of the pixels.
corvanta::glib::ObjectPtr<GdkTexture> memory_texture(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                     uint32_t stride);
// Structural equality of render nodes: the same node, or containers,
// transforms, clips, opacities and debug nodes over equal children.
bool node_tree_equal(GskRenderNode* a, GskRenderNode* b);
// A fast hash of the pixels together with their size.
uint64_t image_hash(const vyx::ShaderImage& image);

// Renders `view` as it paints, at its native's scale and sized to its
// layout size. With a target, painting stops at the target (it and what is
// painted after it are left out); a hidden widget is not child-visible for
// the capture. Null when the view has no native or renderer.
vyx::SharedImage render_widget_texture(VyxView* view, GtkWidget* target, GtkWidget* hidden);

// False when a clipping ancestor (or the window) shows none of the view.
bool visible_bounds(GtkWidget* view);
// Takes the mapped and visible views off the list; dead entries are dropped.
std::vector<corvanta::glib::ObjectPtr<GtkWidget>> take_visible_views(std::vector<WeakWidget>& list);

}  // namespace vyx::host
