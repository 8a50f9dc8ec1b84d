/*
 * Replays lists of canvas commands onto a small in-memory cairo surface and judges the text by the
 * pixels it leaves. Each case draws on a fresh canvas, reduces it to its first and last inked
 * column, and compares these between cases, so no exact glyph shapes are expected. The widths
 * measured on the plain canvas set both the squeeze width and its limit.
 */
#include <gtest/gtest.h>

#include "host/canvas/canvas_replay.hpp"

// Canvas text lays out with Pango on the default font map, without a display.
namespace vyx::host {
namespace {

namespace cmd = canvas_cmd;
using V = CanvasValue;
V l(float v) { return V::lit(v); }

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void run(const std::vector<CanvasCommand>& commands) {
    replay_canvas(cr, commands, {}, 1.0);
    cairo_surface_flush(surface);
  }
  // The stride counts bytes, so the row is found on the byte pointer before it is read as 32-bit
  // pixels. Cairo must have been flushed first: run() does so, and direct replays must do it
  // themselves.
  uint32_t at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
};

// Columns of the canvas that hold any ink.
std::pair<int, int> ink_columns(const Canvas& c) {
  int first = -1, last = -1;
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 40; ++y)
      if (c.at(x, y) != 0) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST(CanvasReplay, Text) {
  CanvasTextCache cache;
  auto text = canvas_string("MMM");
  auto font = [](float size) { return cmd::Font{nullptr, size, 400, 0, 0}; };
  Canvas plain;
  EXPECT_EQ(replay_canvas(plain.cr, {font(12), cmd::FillText{text, l(2), l(30), {}}, cmd::FillText{text, l(2), l(30), {}},
                                     font(12.5f), cmd::FillText{text, l(2), l(30), {}},
                                     cmd::FillText{canvas_string(""), l(2), l(30), {}}},
                          {}, 1.0, {}, nullptr, &cache),
            3u);
  // Two entries serve the fills of MMM: the repeat at size 12 shares one, and 12.5 needs its own.
  EXPECT_EQ(cache.size(), 2u);
  cairo_surface_flush(plain.surface);
  const auto [x0, x1] = ink_columns(plain);
  EXPECT_GE(x0, 2);

  // Centred at 20, the ink is spread around 20.
  Canvas centred;
  centred.run({font(12), cmd::TextAlign{4}, cmd::FillText{text, l(20), l(30), {}}});
  const auto [c0, c1] = ink_columns(centred);
  // Ink evenly spread around 20 has ends that add up to 40, such as 5 and 35.
  EXPECT_LE(std::abs((c0 + c1) - 40), 3);
  // Half the width squeezes the ink; a width of 0 draws nothing.
  Canvas squeezed;
  squeezed.run({font(12), cmd::FillText{text, l(2), l(30), float(x1 - x0) / 2}, cmd::FillText{text, l(2), l(10), 0.0f}});
  const auto [s0, s1] = ink_columns(squeezed);
  EXPECT_LT(s1 - s0, (x1 - x0) * 2 / 3);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(squeezed.at(x, 8), 0u);

  EXPECT_EQ(canvas_font_features(0), "");
  // 5 is 1 + 4, which selects smcp and lnum; 31 sets all five bits.
  EXPECT_EQ(canvas_font_features(5), "smcp=1,lnum=1");
  EXPECT_EQ(canvas_font_features(31), "smcp=1,onum=1,lnum=1,tnum=1,pnum=1");
}

}  // namespace
}  // namespace vyx::host
