// Presses and the cursor over inline spans: which span lies under a point of
// laid-out text.
#include <gtest/gtest.h>

#include "host/input/input.hpp"
#include "host/text/text_view.hpp"
#include "tests/support/render_fixture.hpp"
#include "tests/support/text_fixture.hpp"

namespace vyx::host::testing {
namespace {

class SpanPress : public RenderTest {
 protected:
  static void SetUpTestSuite() { context_ = dejavu_context().release(); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  void TearDown() override {
    if (view_) {
      g_object_ref_sink(view_);
      g_object_unref(view_);
    }
    RenderTest::TearDown();
  }
  std::pair<float, float> glyph_point(uint32_t offset) {
    auto point = glyph_center(*view_state(view_), offset);
    EXPECT_TRUE(point) << "no glyph at " << offset;
    return point.value_or(std::pair{0.0f, 0.0f});
  }
  static inline TextContext* context_ = nullptr;
  VyxView* view_ = nullptr;
};

TEST_F(SpanPress, TheInnermostPressableSpanTakesThePress) {
  // "see the link here": a long-press span over "the link" holds a press span over "link".
  TextContent content = plain_text("see the link here");
  content.spans = {{kSpanLongPress, 4, 12, 40}, {kSpanPress, 8, 12, 41}, {1u << 5, 13, 17, 42}};
  view_ = view(7, {0, 0, 360, 40});
  EXPECT_FALSE(pressable_span_at(view_, 5, 5));  // no text yet
  set_view_text(view_, std::make_shared<const TextContent>(content), lay_out(*context_, content, 340), {0, 0});

  struct Case {
    uint32_t glyph;
    uint32_t node;  // 0: none
  } cases[] = {{9, 41}, {5, 40}, {1, 0}, {14, 0}};  // the last span has no press handlers
  for (const Case& c : cases) {
    auto [x, y] = glyph_point(c.glyph);
    bool has_spans = false;
    std::optional<input::SpanHit> hit = pressable_span_at(view_, x, y, &has_spans);
    EXPECT_TRUE(has_spans);
    EXPECT_EQ(hit ? hit->node : 0u, c.node) << c.glyph;
  }
  auto [x, y] = glyph_point(9);
  EXPECT_TRUE(pressable_span_at(view_, x, y)->mask.has(ViewEventKind::Press));
  EXPECT_FALSE(pressable_span_at(view_, x, y + 30));  // below the text
}

}  // namespace
}  // namespace vyx::host::testing
