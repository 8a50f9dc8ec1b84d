#pragma once
// The application's logo as an image widget: the installed theme icon when
// there is one, else the built-in drawing rendered at the display's scale.

#include <gtk/gtk.h>

#include <string_view>

namespace corvanta::app::native {

// A rounded white square on a 1024 x 1024 canvas with five nodes joined by
// four curves; the middle node is dark. The text of the installed icon
// (packaging/icons), built in.
extern const std::string_view kAppLogoSvg;

// An image of `size` pixels (and a size request of size x size).
GtkWidget* app_logo_image(int size);

// The image drawn from `svg` at size x scale pixels; the application's icon
// name when the drawing cannot be rendered.
GtkWidget* logo_image_from_svg(std::string_view svg, int size, int scale);

}  // namespace corvanta::app::native
