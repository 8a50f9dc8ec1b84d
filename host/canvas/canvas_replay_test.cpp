/*
 * Checks the canvas replay by running short command lists on a small image and reading single
 * pixels back. The Canvas helper owns the image and its context: run replays a list, checks the
 * Cairo status and flushes, after which at can read pixels. The gradient and blur helpers are
 * called directly, and the image case hands its own bitmaps to replay_canvas. Commands write
 * colours as 0xRRGGBBAA while pixels read back as premultiplied 0xAARRGGBB, so opaque red goes in
 * as 0xFF0000FF and comes out as 0xFFFF0000.
 */
#include "host/canvas/canvas_replay.hpp"

#include <gtest/gtest.h>

#include "host/canvas/canvas_test_values.hpp"

#include <bit>
#include <cmath>

namespace vyx::host {
namespace {

namespace cmd = canvas_cmd;
namespace seg = canvas_seg;
using V = CanvasValue;
using testing::lit;

// A 40 × 40 image the commands are replayed onto; pixels read as 0xAARRGGBB.
struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  size_t run(const std::vector<CanvasCommand>& commands, const std::vector<CanvasVariable>& vars = {},
             const CanvasPrefixRule& rule = {}) {
    const size_t drawn = replay_canvas(cr, commands, vars, 1.0, rule);
    // A Cairo context keeps its first error, so one check after the replay covers every command in
    // the list.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(surface);
    return drawn;
  }
  uint32_t at(int x, int y) const {
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
};

// The rectangle is filled between two LineTo commands and must neither end nor join the path under
// construction. The stroke is 2 wide around y = 5 and x = 35, so it covers 4 to 6 and 34 to 36,
// and the probed pixels are fully covered and show the exact colour.
TEST(CanvasReplay, PathSurvivesTemporaryShapes) {
  Canvas c;
  c.run({cmd::StrokeStyle{CanvasPaint::solid(0xFF0000FF)}, cmd::LineWidth{lit(2)},
         cmd::PathSegment{seg::MoveTo{lit(5), lit(5)}}, cmd::PathSegment{seg::LineTo{lit(35), lit(5)}},
         cmd::FillRect{lit(0), lit(30), lit(4), lit(4)}, cmd::PathSegment{seg::LineTo{lit(35), lit(25)}}, cmd::Stroke{}});
  EXPECT_EQ(c.at(20, 5), 0xFFFF0000u);   // first segment
  EXPECT_EQ(c.at(35, 15), 0xFFFF0000u);  // second segment
  EXPECT_EQ(c.at(2, 32), 0xFF000000u);   // the rectangle in the default black
  EXPECT_EQ(c.at(20, 20), 0u);
}

TEST(CanvasReplay, TransformRule) {
  Canvas c;
  // A scale by 0 disables drawing until a usable SetTransform.
  c.run({cmd::Scale{lit(0), lit(1)}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)},
         cmd::SetTransform{lit(1), lit(0), lit(0), lit(1), lit(20), lit(20)}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}});
  EXPECT_EQ(c.at(5, 5), 0u);
  EXPECT_EQ(c.at(25, 25), 0xFF000000u);
  Canvas d;
  // Restore brings back the usable transform saved before.
  d.run({cmd::Save{}, cmd::Scale{lit(NAN), lit(1)}, cmd::Restore{}, cmd::Translate{lit(10), lit(0)},
         cmd::FillRect{lit(0), lit(0), lit(5), lit(5)}});
  EXPECT_EQ(d.at(12, 2), 0xFF000000u);
  EXPECT_EQ(d.at(2, 2), 0u);
}

TEST(CanvasReplay, Paints) {
  // Slot 0 holds a colour and slot 1 the bits of the number 1.0, so the same paint command meets
  // both a fitting and an unfitting kind.
  const std::vector<CanvasVariable> vars = {{kCanvasVarColour, 0x00FF00FF}, {kCanvasVarNumber, std::bit_cast<uint32_t>(1.0f)}};
  Canvas c;
  c.run({cmd::FillStyle{CanvasPaint::var(0)}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)},
         // A slot holding a number paints transparent black.
         cmd::FillStyle{CanvasPaint::var(1)}, cmd::FillRect{lit(10), lit(0), lit(10), lit(10)},
         cmd::GlobalAlpha{lit(0.5f)}, cmd::FillStyle{CanvasPaint::solid(0x0000FFFF)},
         cmd::FillRect{lit(20), lit(0), lit(10), lit(10)},
         // An alpha out of range is ignored.
         cmd::GlobalAlpha{lit(2)}, cmd::CompositeOperation{9}, cmd::FillRect{lit(0), lit(0), lit(5), lit(5)}},
        vars);
  // Read after the copy rectangle over (0, 0) to (5, 5): the green outside that shape is still
  // there, so copy is confined to the shape.
  EXPECT_EQ(c.at(7, 7), 0xFF00FF00u);
  EXPECT_EQ(c.at(15, 5), 0u);
  // Half of 255 is 127.5, which rounds up to 0x80.
  EXPECT_EQ(c.at(25, 5) >> 24, 0x80u);
  EXPECT_EQ(c.at(2, 2), 0x80000080u);  // copy replaces the green

  // A single stop at 0.3 has to colour the whole area, before and after its offset, and a gradient
  // without stops paints nothing.
  auto one_stop = std::make_shared<CanvasGradient>();
  one_stop->kind = CanvasGradient::Kind::Conic;
  one_stop->stops = {{0.3f, 0xFF0000FF}};
  one_stop->params[1] = 20;
  one_stop->params[2] = 20;
  auto empty = std::make_shared<CanvasGradient>();
  Canvas g;
  g.run({cmd::FillStyle{CanvasPaint::of(one_stop)}, cmd::FillRect{lit(0), lit(0), lit(40), lit(20)},
         cmd::FillStyle{CanvasPaint::of(empty)}, cmd::FillRect{lit(0), lit(20), lit(40), lit(20)}});
  for (auto [x, y] : {std::pair{1, 1}, {38, 2}, {20, 10}}) EXPECT_EQ(g.at(x, y), 0xFFFF0000u) << x << "," << y;
  EXPECT_EQ(g.at(20, 30), 0u);
}

TEST(CanvasReplay, GradientColourAt) {
  const std::vector<CanvasGradientStop> stops = {{0, 0x000000FF}, {0.5f, 0xFF0000FF}, {0.5f, 0x0000FFFF}, {1, 0x0000FFFF}};
  // Halfway between black at 0 and red at 0.5, the red channel is 127.5, rounded to 0x80.
  EXPECT_EQ(gradient_colour_at(stops, 0.25f, true), 0x800000FFu);
  EXPECT_EQ(gradient_colour_at(stops, 0.5f, false), 0xFF0000FFu);
  EXPECT_EQ(gradient_colour_at(stops, 0.5f, true), 0x0000FFFFu);
  // Offsets outside 0 to 1 take the colour of the nearest end stop.
  EXPECT_EQ(gradient_colour_at(stops, -1, true), 0x000000FFu);
  EXPECT_EQ(gradient_colour_at(stops, 2, false), 0x0000FFFFu);
}

TEST(CanvasReplay, Shadow) {
  Canvas sharp;
  sharp.run({cmd::ShadowColor{0x0000FFFF}, cmd::ShadowOffset{10, 10}, cmd::ShadowBlur{1},
             cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}});
  EXPECT_EQ(sharp.at(15, 15), 0xFF0000FFu);  // blur 1 stays sharp
  EXPECT_EQ(sharp.at(5, 5), 0xFF000000u);    // the shape over its shadow
  Canvas none;
  // The shadow colour has alpha 0, so no shadow appears in spite of the offset.
  none.run({cmd::ShadowColor{0x0000FF00}, cmd::ShadowOffset{10, 10}, cmd::FillRect{lit(0), lit(0), lit(10), lit(10)}});
  EXPECT_EQ(none.at(15, 15), 0u);
}

TEST(CanvasReplay, BlurAlpha) {
  // Blur 2 at scale 1: sigma 1, d 2, a 3-pixel window.
  std::vector<unsigned char> row = {0, 0, 0, 0, 255, 0, 0, 0, 0};
  blur_alpha(row.data(), 9, 1, 9, 1.0);
  EXPECT_GT(row[3], 0);
  EXPECT_LT(row[4], 255);
  // Three passes of a 3-pixel window carry the value at most three pixels, from index 4 to index
  // 1, so index 0 stays 0.
  EXPECT_EQ(row[0], 0);
  std::vector<unsigned char> same = {0, 255, 0};
  // A sigma of 0.5 is too small to blur, and the pixels must come back unchanged.
  blur_alpha(same.data(), 3, 1, 3, 0.5);
  EXPECT_EQ(same, (std::vector<unsigned char>{0, 255, 0}));
}

TEST(CanvasReplay, RestoredPrefixSkipsDrawing) {
  Canvas c;
  const std::vector<CanvasCommand> list = {cmd::FillRect{lit(0), lit(0), lit(5), lit(5)},
                                           cmd::FillStyle{CanvasPaint::solid(0xFF0000FF)},
                                           cmd::FillRect{V::var(0), lit(0), lit(5), lit(5)}};
  int reached = 0;
  CanvasPrefixRule rule{2, true, false, [&reached] { ++reached; }};
  // Only the third command counts as drawn, since the first belongs to the restored prefix. Its
  // variable has no slot in the empty list, yet the rectangle is still drawn and covers (2, 2).
  EXPECT_EQ(c.run(list, {}, rule), 1u);
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(c.at(2, 2), 0xFFFF0000u);  // the style from the skipped prefix holds
}

TEST(CanvasReplay, DrawImage) {
  // A 20 × 20 bitmap: red left half, blue right half.
  CanvasImages images;
  auto* bitmap = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
  auto* bc = cairo_create(bitmap);
  cairo_set_source_rgb(bc, 1, 0, 0);
  cairo_rectangle(bc, 0, 0, 10, 20);
  cairo_fill(bc);
  cairo_set_source_rgb(bc, 0, 0, 1);
  cairo_rectangle(bc, 10, 0, 10, 20);
  cairo_fill(bc);
  cairo_destroy(bc);
  // The map now owns the bitmap, while the entry without a surface stands for an image still
  // loading: its command draws nothing, which leaves three of four counted.
  images.emplace("a.png", CairoSurfaceRef(bitmap));
  images.emplace("loading.png", CairoSurfaceRef());
  auto url = canvas_string("a.png");
  Canvas c;
  const size_t drawn = replay_canvas(
      c.cr,
      {cmd::DrawImage{std::nullopt, canvas_string("loading.png"), lit(0), lit(0), lit(40), lit(40)},
       // Natural size at (0, 0); the right half magnified twice below it.
       cmd::DrawImage{std::nullopt, url, lit(0), lit(0), lit(NAN), lit(NAN)},
       cmd::DrawImage{cmd::SourceRect{10, 0, 10, 10}, url, lit(0), lit(20), lit(20), lit(20)},
       // A negative width mirrors around dx.
       cmd::DrawImage{std::nullopt, url, lit(40), lit(0), lit(-20), lit(20)}},
      {}, 1.0, {}, &images);
  // This case bypasses run, so it has to flush before reading pixels itself.
  cairo_surface_flush(c.surface);
  EXPECT_EQ(drawn, 3u);
  EXPECT_EQ(c.at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(c.at(15, 5), 0xFF0000FFu);
  EXPECT_EQ(c.at(2, 38), 0xFF0000FFu);
  EXPECT_EQ(c.at(16, 38), 0xFF0000FFu);
  // With dx 40 and width -20 the image covers 20 to 40, and its blue right half lands on 20 to 30.
  EXPECT_EQ(c.at(22, 5), 0xFF0000FFu);  // mirrored: blue comes first
  EXPECT_EQ(c.at(38, 5), 0xFFFF0000u);
}

}  // namespace
}  // namespace vyx::host
