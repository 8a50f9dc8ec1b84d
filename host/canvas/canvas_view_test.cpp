/*
 * Drives the canvas state functions without a widget. Command lists and variable values go into a
 * plain CanvasState, render_canvas draws them, and the tests read back tiles, pixels, damage and
 * the drawn and uploaded counts. A list is stored first, then variable values if it uses them,
 * then comes the render; pixels can be read once a render has returned true. The prefix test calls
 * the two analysis functions directly on command vectors.
 */
#include "host/canvas/canvas_view.hpp"

#include <gtest/gtest.h>

#include "host/canvas/canvas_test_values.hpp"

#include <bit>

namespace vyx::host {
namespace {

namespace cmd = canvas_cmd;
namespace seg = canvas_seg;
using V = CanvasValue;
using testing::lit;

UniformUpdate number(uint16_t slot, float v) { return {slot, kCanvasVarNumber, std::bit_cast<uint32_t>(v)}; }

// Takes device pixels, which equal canvas units at scale 1. Needs an earlier successful render,
// since it dereferences retained. The stride is in bytes, so the row is found before the cast to
// 32-bit pixels.
uint32_t pixel(const CanvasState& state, int x, int y) {
  auto* surface = state.retained->surface.surface;
  const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

TEST(CanvasView, TilesAndRetainedSurface) {
  CanvasState state;
  store_canvas_commands(state, make_canvas_commands({cmd::FillRect{lit(0), lit(0), lit(600), lit(300)}}));
  ASSERT_TRUE(render_canvas(state, 600, 300, 1.5));
  auto* surface = state.retained->surface.surface;
  EXPECT_EQ(cairo_image_surface_get_width(surface), 900);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 450);
  // 900 × 450 pixels need 4 columns and 2 rows. Tiles run row by row, so tile 3 ends the first row
  // (132 wide) and tile 7 ends the second (194 high).
  ASSERT_EQ(state.retained->tiles.size(), 8u);
  EXPECT_EQ(gdk_texture_get_width(state.retained->tiles[3].get()), 900 - 3 * 256);
  EXPECT_EQ(gdk_texture_get_height(state.retained->tiles[7].get()), 450 - 256);
  std::vector<GdkTexture*> before;
  for (auto& t : state.retained->tiles) before.push_back(t.get());
  // Without damage the same textures are kept and nothing is drawn.
  ASSERT_TRUE(render_canvas(state, 600, 300, 1.5));
  EXPECT_EQ(state.last_uploaded, 0u);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(state.retained->tiles[i].get(), before[i]);
  // A new scale makes a new surface.
  ASSERT_TRUE(render_canvas(state, 600, 300, 1.0));
  // Fetched again from the state, because the pointer above belongs to the surface that was
  // replaced. 600 × 300 pixels take 3 × 2 tiles.
  EXPECT_EQ(cairo_image_surface_get_width(state.retained->surface.surface), 600);
  EXPECT_EQ(state.retained->tiles.size(), 6u);
  // Nothing to draw: an empty list or no size.
  CanvasState empty;
  EXPECT_FALSE(render_canvas(empty, 10, 10, 1));
  store_canvas_commands(empty, make_canvas_commands({cmd::Save{}}));
  EXPECT_FALSE(render_canvas(empty, 0, 10, 1));
}

TEST(CanvasView, PartialRedrawFromPrefixSnapshot) {
  std::vector<CanvasCommand> list;
  for (int i = 0; i < 5; ++i) list.push_back(cmd::FillRect{lit(float(i) * 10), lit(0), lit(10), lit(10)});
  list.push_back(cmd::FillStyle{CanvasPaint::solid(0xFF0000FF)});
  // Overwrites entry 5, making this rectangle the first command that uses a variable. The static
  // prefix therefore ends after commands 0 to 4.
  list[5] = cmd::FillRect{V::var(0), lit(20), lit(20), lit(20)};
  for (int i = 6; i < 12; ++i) list.push_back(cmd::FillRect{lit(float(i) * 10), lit(60), lit(5), lit(5)});
  CanvasState state;
  store_canvas_commands(state, make_canvas_commands(list));
  EXPECT_EQ(state.static_prefix, 5u);
  store_canvas_variables(state, {number(0, 5)});
  ASSERT_TRUE(render_canvas(state, 300, 300, 1));
  EXPECT_TRUE(state.retained->prefix_snapshot);
  EXPECT_EQ(state.last_drawn, 12u);
  // The first render has full damage, so it uploads all 2 × 2 tiles of the 300 × 300 surface.
  EXPECT_EQ(state.last_uploaded, 4u);

  const auto damage = store_canvas_variables(state, {number(0, 50)});
  // The damage joins the old and the new rectangle: x 5 to 25 and 50 to 70 give 5 to 70, y stays
  // 20 to 40. Two units of margin on each side make it x 3 to 72 and y 18 to 42, which lies in the
  // first tile.
  EXPECT_EQ(damage, CanvasDamage::rect(3, 18, 69, 24));
  ASSERT_TRUE(render_canvas(state, 300, 300, 1));
  EXPECT_EQ(state.last_drawn, 7u);  // commands 0-4 skipped
  EXPECT_EQ(state.last_uploaded, 1u);
  EXPECT_EQ(pixel(state, 10, 30), 0u);           // the old rectangle is gone
  EXPECT_EQ(pixel(state, 60, 30), 0xFF000000u);  // the new one is drawn
  EXPECT_EQ(pixel(state, 25, 5), 0xFF000000u);   // the prefix stays

  // The same value again changes nothing.
  EXPECT_EQ(store_canvas_variables(state, {number(0, 50)}), CanvasDamage::none());
}

TEST(CanvasView, StaticPrefixAndPathNeeded) {
  struct Case {
    const char* name;
    std::vector<CanvasCommand> list;
    size_t prefix;
    bool path_needed;
  };
  // The variable sits inside a path object, so the prefix search has to look into a command's path
  // as well as its direct values.
  const auto var_path = make_canvas_path({seg::LineTo{V::var(1), lit(0)}});
  const std::vector<Case> cases = {
      {"no variables", {cmd::Save{}, cmd::FillRect{lit(0), lit(0), lit(1), lit(1)}}, 2, false},
      {"variable colour", {cmd::Save{}, cmd::FillStyle{CanvasPaint::var(2)}}, 1, false},
      {"path object with a variable", {cmd::Fill{var_path, 0}}, 0, false},
      {"segment after prefix", {cmd::PathSegment{seg::MoveTo{lit(0), lit(0)}}, cmd::LineWidth{V::var(0)}, cmd::Stroke{}},
       1, true},
      {"begin path after prefix", {cmd::LineWidth{V::var(0)}, cmd::BeginPath{}, cmd::Stroke{}}, 0, false},
      {"clip in prefix", {cmd::Clip{}, cmd::LineWidth{V::var(0)}, cmd::BeginPath{}}, 1, true},
      {"text position only", {cmd::FillText{canvas_string("a"), lit(0), lit(0), 5.0f}, cmd::FillText{canvas_string("a"), lit(0), V::var(0), {}}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t prefix = canvas_static_prefix(c.list);
    EXPECT_EQ(prefix, c.prefix);
    // The path is needed when a later command uses it before BeginPath, as Stroke does in the
    // fourth case. A Clip inside the prefix also makes it needed, even though BeginPath follows.
    EXPECT_EQ(canvas_path_needed(c.list, prefix), c.path_needed);
  }
}

TEST(CanvasView, ImageCacheFollowsTheList) {
  CanvasState state;
  auto image = [](const char* url) {
    return cmd::DrawImage{std::nullopt, canvas_string(url), lit(0), lit(0), lit(1), lit(1)};
  };
  EXPECT_EQ(store_canvas_commands(state, make_canvas_commands({image("a"), image("a"), image("b"), image("a")})),
            (std::vector<std::string>{"a", "b"}));
  // "b" already has an entry from the first list, so it is not asked for again although no load
  // has finished. "a" is no longer used and loses its entry.
  EXPECT_EQ(store_canvas_commands(state, make_canvas_commands({image("b"), image("c")})),
            (std::vector<std::string>{"c"}));
  EXPECT_FALSE(state.image_cache.contains("a"));
  EXPECT_EQ(state.damage.kind, CanvasDamage::Full);
}

}  // namespace
}  // namespace vyx::host
