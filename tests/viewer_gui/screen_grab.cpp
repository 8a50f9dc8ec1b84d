/*
 * Reads back the pixels an X11 display holds for a GTK widget, and finds where a widget's native
 * window lies on the screen. Both grabs first turn the widget into a rectangle in root
 * coordinates, then hand that rectangle to one shared pixel reader, which copies it from the root
 * window or, after translating it, from one given window. Results are empty when a widget has no
 * X11 surface or a checked step fails, so a caller can simply poll until a picture arrives.
 */
#include "tests/viewer_gui/screen_grab.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace corvanta::viewer::testing {
namespace {

// Moves the channel down to bit 0 and stretches it to 0..255, whatever its width. With mask 0xF800
// the top is 31, so a stored 16 gives 16 * 255 / 31 = 131 and 31 gives 255. The zero check comes
// first because an empty mask would make the shift too wide and the divisor zero.
uint8_t x_channel_value(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<uint8_t>(value * 255 / top);
}

// The widget's area in root coordinates, clipped to the screen.
struct GrabArea {
  // Borrowed from GDK, so it must not be closed here.
  Display* display = nullptr;
  Window root = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<GrabArea> widget_area_on_screen(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native || !gtk_widget_get_mapped(widget)) return std::nullopt;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));

  // Where the widget sits in its surface: its point in the native widget,
  // shifted by the native's place in the surface (client-side decorations).
  graphene_point_t origin;
  const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &zero, &origin)) return std::nullopt;
  double shift_x = 0, shift_y = 0;
  gtk_native_get_surface_transform(native, &shift_x, &shift_y);

  // Waits until the server has handled the requests already queued on this connection, so the
  // geometry read next is not behind them.
  XSync(display, False);
  XWindowAttributes attributes{};
  const Window window = gdk_x11_surface_get_xid(surface);
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int root_x = 0, root_y = 0;
  Window child = 0;
  // Translating the window's own (0, 0) gives its place on the root even when it sits inside
  // another window, where its attributes would only give a position relative to that parent.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child);
  GrabArea area{.display = display, .root = attributes.root};
  area.x = root_x + static_cast<int>(std::lround(origin.x + shift_x));
  area.y = root_y + static_cast<int>(std::lround(origin.y + shift_y));
  const int screen_width = WidthOfScreen(attributes.screen);
  const int screen_height = HeightOfScreen(attributes.screen);
  // Only the right and bottom edges are clipped: a widget 320 wide at x = 1800 on a 1920 screen
  // keeps 120. One that starts left of or above the screen is refused below.
  area.width = std::min(gtk_widget_get_width(widget), screen_width - area.x);
  area.height = std::min(gtk_widget_get_height(widget), screen_height - area.y);
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

// `width` × `height` of `drawable` from (x, y), as RGBA.
std::optional<vyx::host::testing::Pixels> read_pixels(Display* display, Drawable drawable, int x, int y, int width,
                                                      int height) {
  // XDestroyImage is a macro, so it cannot be the deleter itself.
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  // Owns the image on every return path; a null image never reaches the deleter.
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                ZPixmap),
      destroy);
  if (!image) return std::nullopt;
  vyx::host::testing::Pixels pixels;
  pixels.width = width;
  pixels.height = height;
  // The cast comes first so that the product is computed in size_t rather than int.
  pixels.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image.get(), column, row);
      // Rows are packed without padding: at width 320, row 2, column 5 starts at byte (640 + 5) *
      // 4 = 2580.
      uint8_t* out = pixels.rgba.data() + (static_cast<size_t>(row) * width + column) * 4;
      out[0] = x_channel_value(pixel, image->red_mask);
      out[1] = x_channel_value(pixel, image->green_mask);
      out[2] = x_channel_value(pixel, image->blue_mask);
      out[3] = 255;
    }
  }
  return pixels;
}

}  // namespace

std::optional<vyx::host::testing::Pixels> grab_widget_from_screen(GtkWidget* widget) {
  const std::optional<GrabArea> area = widget_area_on_screen(widget);
  if (!area) return std::nullopt;
  return read_pixels(area->display, area->root, area->x, area->y, area->width, area->height);
}

std::optional<vyx::host::testing::Pixels> grab_widget_from_surface(GtkWidget* widget, GdkSurface* surface) {
  const std::optional<GrabArea> area = widget_area_on_screen(widget);
  if (!area || !surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  const Window window = gdk_x11_surface_get_xid(surface);
  XWindowAttributes attributes{};
  // Reading an unmapped window would be a protocol error rather than a null image, so visibility
  // is checked beforehand.
  if (!XGetWindowAttributes(area->display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = 0;
  // Goes from root to window coordinates: an area at (126, 140) over a window placed at (100, 100)
  // is read from (26, 40).
  XTranslateCoordinates(area->display, area->root, window, area->x, area->y, &x, &y, &child);
  // A read past the window's edge is a protocol error.
  if (x < 0 || y < 0 || x + area->width > attributes.width || y + area->height > attributes.height) {
    return std::nullopt;
  }
  return read_pixels(area->display, window, x, y, area->width, area->height);
}

std::optional<ScreenPlace> native_place_on_screen(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return std::nullopt;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XSync(display, False);
  XWindowAttributes attributes{};
  const Window window = gdk_x11_surface_get_xid(surface);
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  ScreenPlace place;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &place.x, &place.y, &child);
  // The X window's full size, not the widget's and not clipped, so the place may reach past the
  // screen's edges.
  place.width = attributes.width;
  place.height = attributes.height;
  place.screen_width = WidthOfScreen(attributes.screen);
  place.screen_height = HeightOfScreen(attributes.screen);
  return place;
}

}  // namespace corvanta::viewer::testing
