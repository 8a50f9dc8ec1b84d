/*
 * Checks the CPU engine on small solid images whose expected bytes can be worked out by hand. The
 * tests build a state, feed it through the engine's setters, render at chosen times and read
 * single pixels back. Passing explicit time points to render_frame lets the transition test run
 * without waiting.
 */
#include "vyx/shader/shader_engine.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace vyx {
namespace {

using namespace std::chrono_literals;

// Values must already be premultiplied, so no colour channel should exceed a.
SharedImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  auto img = std::make_shared<ShaderImage>();
  img->width = w;
  img->height = h;
  for (uint32_t i = 0; i < w * h; ++i) img->pixels.insert(img->pixels.end(), {r, g, b, a});
  return img;
}

std::array<uint8_t, 4> pixel(const ShaderFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.pixels.data() + y * f.stride + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Raises changed as a host would, so a frame is due as soon as a program is set.
ShaderViewState sized_shader_view(float w, float h, float scale = 1) {
  ShaderViewState s;
  s.width = w;
  s.height = h;
  s.scale = scale;
  s.changed = true;
  return s;
}

TEST(CpuShaderEngine, TintsTheSlotItNamesWithTheColourUniform) {
  CpuShaderEngine engine;
  for (int slot : {kSlotContent, kSlotBackdrop}) {
    ShaderViewState s = sized_shader_view(2, 2);
    engine.set_program(s, ShaderProgram{ShaderOp::Tint, static_cast<uint8_t>(slot), 0});
    engine.set_image(s, kSlotContent, solid(2, 2, 200, 100, 0, 255));
    // Both slots are filled in both rounds, so a wrong slot choice shows up in the result.
    engine.set_image(s, kSlotBackdrop, solid(2, 2, 0, 0, 200, 200));
    engine.set_uniform(s, kColorUniformSlot, kUniformColor, 0xff800080);  // red, half green, half alpha
    ASSERT_TRUE(engine.render_frame(s, ShaderClock::now()));
    const auto px = pixel(engine.current_frame(s), 1, 1);
    if (slot == kSlotContent) {
      // The uniform premultiplies to about (128, 64.3, 0, 128): 200 x 128 / 255 is 100.4 and 100 x
      // 64.3 / 255 is 25.2.
      EXPECT_EQ(px, (std::array<uint8_t, 4>{100, 25, 0, 128}));
    } else {
      // The image has just blue and alpha, and the uniform has no blue, so alpha alone survives:
      // 200 x 128 / 255 is 100.4.
      EXPECT_EQ(px, (std::array<uint8_t, 4>{0, 0, 0, 100}));
    }
  }
}

TEST(CpuShaderEngine, BlendsFromToByProgressAndStopsAtTheEnd) {
  CpuShaderEngine engine;
  ShaderViewState s = sized_shader_view(4, 2);
  engine.set_program(s, ShaderProgram{ShaderOp::Blend, 0, 0});
  engine.set_image(s, kSlotFrom, solid(4, 2, 200, 0, 0, 200));
  // Twice the output size, so this image is also scaled down while sampling.
  engine.set_image(s, kSlotTo, solid(8, 4, 0, 0, 100, 100));
  const auto start = ShaderClock::now();
  s.transition_start = start;
  s.transition_duration = 100ms;
  ASSERT_TRUE(engine.render_frame(s, start + 25ms));
  // Progress is 0.25: red 200 x 0.75, blue 100 x 0.25, alpha 150 + 25.
  EXPECT_EQ(pixel(s.output, 3, 1), (std::array<uint8_t, 4>{150, 0, 25, 175}));
  EXPECT_TRUE(engine.needs_frames(s));
  ASSERT_TRUE(engine.render_frame(s, start + 150ms));
  EXPECT_EQ(pixel(s.output, 0, 0), (std::array<uint8_t, 4>{0, 0, 100, 100}));
  // The frame at 150 ms was past the 100 ms duration, so it recorded the transition as finished.
  EXPECT_FALSE(engine.needs_frames(s));
  EXPECT_FALSE(engine.render_frame(s, start + 200ms));

  // Reversed runs from "to" back to "from".
  s.reversed = true;
  // A new start is needed to run again, because the engine remembers the old one as finished.
  s.transition_start = start + 1s;
  ASSERT_TRUE(engine.render_frame(s, start + 1s));
  // No time has elapsed, so progress is 0 before reversal and 1 after it, which shows "to".
  EXPECT_EQ(pixel(s.output, 0, 0), (std::array<uint8_t, 4>{0, 0, 100, 100}));
}

TEST(CpuShaderEngine, FrameSizeFollowsMarginAndScale) {
  CpuShaderEngine engine;
  ShaderViewState s = sized_shader_view(10, 5, 1.5f);
  engine.set_program(s, ShaderProgram{ShaderOp::Fill, 0, 2});
  engine.set_uniform(s, kColorUniformSlot, kUniformFloat, std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(engine.margin(s), 2);
  ASSERT_TRUE(engine.render_frame(s, ShaderClock::now()));
  EXPECT_EQ(s.output.width, 21u);  // (10 + 4) x 1.5
  EXPECT_EQ(s.output.height, 14u);  // 13.5 rounds away from zero
  EXPECT_EQ(s.output.stride, 84u);
  // The bottom right pixel of the 21 x 14 frame, so the fill reaches the margin as well.
  EXPECT_EQ(pixel(s.output, 20, 13), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // Nothing changed: no frame needed; an equal uniform changes nothing either.
  engine.set_uniform(s, kColorUniformSlot, kUniformFloat, std::bit_cast<uint32_t>(1.0f));
  EXPECT_FALSE(engine.needs_frames(s));

  // A view without area still yields a frame, of zero size, and clears its pending change.
  ShaderViewState empty = sized_shader_view(0, 0);
  engine.set_program(empty, ShaderProgram{});
  ASSERT_TRUE(engine.render_frame(empty, ShaderClock::now()));
  EXPECT_EQ(empty.output.width, 0u);
  // changed is set here, yet without a program there is nothing to draw.
  ShaderViewState none = sized_shader_view(4, 4);
  EXPECT_FALSE(engine.needs_frames(none));
  EXPECT_FALSE(engine.render_frame(none, ShaderClock::now()));
}

}  // namespace
}  // namespace vyx
