#pragma once
// Draws an image view's content: the placeholder while the main image is
// missing or fading in, then the main image (or its animation's current
// frame), placed by objectFit and objectPosition, snapped to device pixels,
// optionally blurred and tinted.

#include <gtk/gtk.h>

#include <optional>

#include "host/image/image_view.hpp"
#include "host/view/view_state.hpp"

namespace vyx::host {

// Nothing for views without image state. The view's clip is already pushed.
void paint_image_content(VyxView* view, GtkSnapshot* snapshot, float scale);

// The rectangle, in the view's points, that a texture of `size` fills.
graphene_rect_t image_content_rect(const ImageState& image, const ImageSize& size,
                                   const std::optional<ImageSource>& source, float view_width, float view_height,
                                   float scale);

void paint_image_texture(GtkSnapshot* snapshot, const ViewState& view, const ImageState& image, GdkTexture* texture,
                         const ImageSize& size, const std::optional<ImageSource>& source, float scale);

}  // namespace vyx::host
