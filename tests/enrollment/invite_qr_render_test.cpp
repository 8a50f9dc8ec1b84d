// The invite QR code's SVG drawn by librsvg: white quiet zone, black finder
// pattern where the symbol starts, and nothing librsvg refuses.

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <string>

#include "core/app/invite_qr.hpp"

namespace corvanta::app {
namespace {

constexpr int kScale = 4;

uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
}

TEST(InviteQrRender, LibrsvgDrawsTheSymbolWithItsQuietZone) {
  auto svg = invite_qr_svg("corvanta://r?n=Home&h=&k=abcd&t=efgh&g=ijkl");
  ASSERT_TRUE(svg);
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg->data()), svg->size(), &error);
  ASSERT_NE(handle, nullptr) << (error ? error->message : "");

  const int modules = std::stoi(svg->substr(svg->find("viewBox='0 0 ") + 13));
  const int side = modules * kScale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error)) << (error ? error->message : "");
  cairo_surface_flush(surface);

  auto module_colour = [&](int x, int y) { return pixel(surface, x * kScale + kScale / 2, y * kScale + kScale / 2); };
  EXPECT_EQ(module_colour(0, 0), 0xFFFFFFu);                      // quiet zone
  EXPECT_EQ(module_colour(modules - 1, modules - 1), 0xFFFFFFu);  // quiet zone
  EXPECT_EQ(module_colour(1, 1), 0x000000u);                      // finder pattern, outer ring
  EXPECT_EQ(module_colour(2, 2), 0xFFFFFFu);                      // finder pattern, light ring
  EXPECT_EQ(module_colour(4, 4), 0x000000u);                      // finder pattern, centre
  EXPECT_EQ(module_colour(modules - 2, 1), 0x000000u);            // top-right finder

  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
}

}  // namespace
}  // namespace corvanta::app
