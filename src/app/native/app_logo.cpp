#include "src/app/native/app_logo.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/glib/glib_ptr.hpp"
#include "host/image/image_decoder.hpp"
#include "src/app/startup/run_gui.hpp"

namespace corvanta::app::native {

namespace {

constexpr std::string_view kAppLogoText =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\" viewBox=\"0 0 1024 1024\">"
    "<g transform=\"translate(102.4 102.4) scale(3.2)\">"
    "<rect width=\"256\" height=\"256\" rx=\"56.064\" fill=\"#fff\"/>"
    "<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\"M50 174C50 125 82 125 82 76\" stroke=\"#d5dce3\" stroke-width=\"23\"/>"
    "<path d=\"M50 174C50 125 82 125 82 76\" stroke=\"#5a6b82\" stroke-width=\"11\"/>"
    "<path d=\"M82 76C82 105.5 128 105.5 128 135\" stroke=\"#d5dce3\" stroke-width=\"23\"/>"
    "<path d=\"M82 76C82 105.5 128 105.5 128 135\" stroke=\"#5a6b82\" stroke-width=\"11\"/>"
    "<path d=\"M128 135C128 105.5 174 105.5 174 76\" stroke=\"#d5dce3\" stroke-width=\"23\"/>"
    "<path d=\"M128 135C128 105.5 174 105.5 174 76\" stroke=\"#5a6b82\" stroke-width=\"11\"/>"
    "<path d=\"M174 76C174 125 206 125 206 174\" stroke=\"#d5dce3\" stroke-width=\"23\"/>"
    "<path d=\"M174 76C174 125 206 125 206 174\" stroke=\"#5a6b82\" stroke-width=\"11\"/>"
    "</g>"
    "<circle cx=\"50\" cy=\"174\" r=\"16\" fill=\"#fcfeff\"/>"
    "<circle cx=\"50\" cy=\"174\" r=\"13\" fill=\"#5a6b82\"/>"
    "<circle cx=\"82\" cy=\"76\" r=\"16\" fill=\"#fcfeff\"/>"
    "<circle cx=\"82\" cy=\"76\" r=\"13\" fill=\"#5a6b82\"/>"
    "<circle cx=\"128\" cy=\"135\" r=\"19.5\" fill=\"#fcfeff\"/>"
    "<circle cx=\"128\" cy=\"135\" r=\"16\" fill=\"#14243a\"/>"
    "<circle cx=\"174\" cy=\"76\" r=\"16\" fill=\"#fcfeff\"/>"
    "<circle cx=\"174\" cy=\"76\" r=\"13\" fill=\"#5a6b82\"/>"
    "<circle cx=\"206\" cy=\"174\" r=\"16\" fill=\"#fcfeff\"/>"
    "<circle cx=\"206\" cy=\"174\" r=\"13\" fill=\"#5a6b82\"/>"
    "</g>"
    "</svg>";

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

const std::string_view kAppLogoSvg = kAppLogoText;

GtkWidget* logo_image_from_svg(std::string_view svg, int size, int scale) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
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
