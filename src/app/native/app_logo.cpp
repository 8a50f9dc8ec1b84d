/*
 * Picks one of two sources for the logo and gives both the same fixed size: the theme's icon by
 * name, or an SVG decoded to a texture. A drawing that fails to decode ends at the icon name
 * again, so the caller gets a widget on either path.
 */
#include "src/app/native/app_logo.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/glib/glib_ptr.hpp"
#include "host/image/image_decoder.hpp"
#include "src/app/startup/run_gui.hpp"

namespace corvanta::app::native {

namespace {

// The largest scale among the display's monitors; 1 without any.
int logo_display_scale(GdkDisplay* display) {
  int scale = 1;
  if (!display) return scale;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    glib::ObjectPtr<GdkMonitor> monitor(GDK_MONITOR(g_list_model_get_item(monitors, i)));
    scale = std::max(scale, gdk_monitor_get_scale_factor(monitor.get()));
  }
  return scale;
}

GtkWidget* sized_logo(GtkWidget* image, int size) {
  gtk_image_set_pixel_size(GTK_IMAGE(image), size);
  gtk_widget_set_size_request(image, size, size);
  return image;
}

}  // namespace

GtkWidget* logo_image_from_svg(std::string_view svg, int size, int scale) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
  // Decodes at device pixels but shows at `size`: size 64 at scale 2 decodes 128 pixels and stays
  // sharp. The lower bound of 1 keeps a zero or negative product from wrapping in the unsigned
  // cast.
  auto decoded = vyx::host::decode_image(
      bytes, vyx::host::DecodeRequest{.decode_size = static_cast<uint32_t>(std::max(1, size * scale)), .still = true});
  if (!decoded || !decoded->texture) return sized_logo(gtk_image_new_from_icon_name(startup::kApplicationId), size);
  return sized_logo(gtk_image_new_from_paintable(GDK_PAINTABLE(decoded->texture.get())), size);
}

GtkWidget* app_logo_image(int size) {
  GdkDisplay* display = gdk_display_get_default();
  if (display && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), startup::kApplicationId)) {
    return sized_logo(gtk_image_new_from_icon_name(startup::kApplicationId), size);
  }
  return logo_image_from_svg(kAppLogoSvg, size, logo_display_scale(display));
}

}  // namespace corvanta::app::native
