// Text drawn into view snapshots, checked in the serialized render nodes.
#include "host/text/text_drawing.hpp"

#include <gtest/gtest.h>

#include "host/text/text_view.hpp"
#include "tests/support/render_fixture.hpp"
#include "tests/support/text_fixture.hpp"

namespace vyx::host::testing {
namespace {

// Adds a suite-wide text context to the render fixture. Tests put text into a view, dump the
// view's render nodes as text and count or search node names and colours in it, so they depend on
// GSK's serialized form.
class TextDrawingTest : public RenderTest {
 protected:
  static void SetUpTestSuite() { context_ = dejavu_context().release(); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static TextContext& context() { return *context_; }

  // A view of 300×60 showing the content at (4, 6).
  VyxView* text_view(const TextContent& content) {
    VyxView* v = view(1, {0, 0, 300, 60});
    auto shared = std::make_shared<const TextContent>(content);
    // 292 is the view's width of 300 less 4 on either side, matching the text origin's x of 4.
    set_view_text(v, shared, lay_out(context(), content, 292), {4, 6});
    return v;
  }
  static inline TextContext* context_ = nullptr;
};

TEST_F(TextDrawingTest, TextNodesPerColouredSegment) {
  TextContent content = plain_text("red blue");
  content.runs = {run_over(0, 4), run_over(4, 8)};
  // Colours are packed as red, green, blue, alpha from the top byte down, so 0xff0000ff is opaque
  // red. Both runs use one font, and the colour alone splits them into two text nodes.
  content.runs[0].color = 0xff0000ff;
  content.runs[1].color = 0x0000ffff;
  VyxView* v = text_view(content);
  // The qualified name is needed: inside its own initializer, plain dump would already mean the
  // local string.
  const std::string dump = RenderTest::dump(v);
  EXPECT_EQ(count(dump, "text {"), 2) << dump;
  EXPECT_NE(dump.find("color: rgb(255,0,0)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("color: rgb(0,0,255)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("DejaVu Sans"), std::string::npos) << dump;
  // Sinking first gives the test a reference of its own, which the unref then releases. A bare
  // unref on a floating object would not follow GObject's ownership rules.
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, SelectionWithoutColourIsTranslucentBlue) {
  TextContent content = plain_text("select me");
  content.selectable = 1;
  VyxView* v = text_view(content);
  set_view_text_selection(v, std::pair<uint32_t, uint32_t>{0, 6});
  std::string dump = RenderTest::dump(v);
  EXPECT_NE(dump.find("color: rgba(0,122,255,0.3)"), std::string::npos) << dump;
  content.selection_color = 0xff000080;
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 292), {4, 6});
  // A new text with the same bytes keeps the selection.
  set_view_text_selection(v, std::pair<uint32_t, uint32_t>{0, 6});
  dump = RenderTest::dump(v);
  // The colour's own alpha is multiplied by the 0.3 of the default highlight: 0x80 is 128/255,
  // about 0.502, and times 0.3 gives about 0.151. The search text stops after 0.15 because more
  // digits follow.
  EXPECT_NE(dump.find("color: rgba(255,0,0,0.15"), std::string::npos) << dump;
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, CrossViewHighlightIsPaintedWithoutOwnSelection) {
  VyxView* v = text_view(plain_text("highlighted"));
  // The highlight is set in the view state alone, with no selection call, and must still appear in
  // the default selection colour.
  view_state_mut(v)->text_highlight = std::make_shared<TextHighlightState>(TextHighlightState{true, 2, 5});
  const std::string dump = RenderTest::dump(v);
  EXPECT_NE(dump.find("color: rgba(0,122,255,0.3)"), std::string::npos) << dump;
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, AnimatedColourReusesTheCachedNode) {
  VyxView* v = text_view(plain_text("fading"));
  // The first dump fills the text cache; the pointer taken from it is compared after the colour
  // changes.
  RenderTest::dump(v);
  GskRenderNode* cached = view_state(v)->text_cache->node->get();
  ASSERT_NE(cached, nullptr);
  view_state_mut(v)->overrides.set(19, AnimatedValue::color(0x00ff0080));
  const std::string dump = RenderTest::dump(v);
  // The animated colour is applied by a colour matrix around the cached node, so a fading text
  // does not need its glyph nodes built again for each frame.
  EXPECT_EQ(count(dump, "color-matrix {"), 1) << dump;
  EXPECT_EQ(view_state(v)->text_cache->node->get(), cached);
  // A new text drops the cached node.
  set_view_text(v, std::make_shared<const TextContent>(plain_text("other")), lay_out(context(), plain_text("other"), 292),
                {0, 0});
  EXPECT_FALSE(view_state(v)->text_cache->node);
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, ShadowWrapsAllRuns) {
  TextContent content = plain_text("one two");
  content.runs = {run_over(0, 3), run_over(3, 7)};
  content.runs[1].color = 0x336699ff;
  content.shadow = TextShadow{0x00000080, 1, 2, 3};
  VyxView* v = text_view(content);
  const std::string dump = RenderTest::dump(v);
  // A single shadow node holds both text nodes. With one shadow for each run, the second run's
  // shadow could fall on the glyphs of the first.
  EXPECT_EQ(count(dump, "shadow {"), 1) << dump;
  EXPECT_EQ(count(dump, "text {"), 2) << dump;
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, DecorationStyles) {
  struct Case {
    uint8_t style;
    const char* node;
    int count;
  } cases[] = {{0, "color {", 1}, {1, "color {", 2}, {2, "cairo {", 1}, {3, "cairo {", 1}, {4, "cairo {", 1}, {9, "color {", 2}};
  for (const auto& c : cases) {
    TextContent content = plain_text("under");
    content.runs[0].underline = 1;
    content.runs[0].decoration_style = c.style;
    RenderNodePtr node = build_text_node(content, *lay_out(context(), content, 200), {});
    ASSERT_TRUE(node);
    const std::string dump = serialize(node.get());
    EXPECT_EQ(count(dump, c.node), c.count) << int(c.style) << dump;
  }
  TextContent through = plain_text("gone");
  through.runs[0].line_through = 1;
  through.runs[0].underline = 1;
  through.runs[0].has_decoration_color = 1;
  through.runs[0].decoration_color = 0x00ff00ff;
  const std::string dump = serialize(build_text_node(through, *lay_out(context(), through, 200), {}).get());
  // Underline and strike-through both take the decoration colour, one rectangle each.
  EXPECT_EQ(count(dump, "color: rgb(0,255,0)"), 2) << dump;
}

TEST_F(TextDrawingTest, DecorationLinesSnapToTheHairline) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  TextStyleRun style;
  DecorationContext ctx{0.5f, &style, snapshot, {0, 0, 0, 1}, 10, 40};
  // With a hairline of 0.5, y = 20.2 moves to the nearest multiple, 20.0, and the thickness of 0.2
  // is raised to one hairline. The last two context values are the left edge and the width.
  draw_text_decoration_line(ctx, 20.2f, 0.2f);
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  ASSERT_EQ(gsk_render_node_get_node_type(node.get()), GSK_COLOR_NODE);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node.get(), &bounds);
  EXPECT_FLOAT_EQ(bounds.origin.y, 20.0f);
  EXPECT_FLOAT_EQ(bounds.size.height, 0.5f);
  EXPECT_FLOAT_EQ(bounds.size.width, 40.0f);
}

TEST_F(TextDrawingTest, HairlineOfTheSmallestScale) {
  EXPECT_EQ(hairline_for_scales(std::vector<double>{1, 2}), 1.0f);
  // The zero is ignored, so 2 is the smallest scale and the hairline is 1/2. Without any scale it
  // is 1.
  EXPECT_EQ(hairline_for_scales(std::vector<double>{3, 2, 0}), 0.5f);
  EXPECT_EQ(hairline_for_scales({}), 1.0f);
}

TEST_F(TextDrawingTest, SpanBackgroundsBehindStyledRuns) {
  TextContent content = plain_text("plain marked");
  content.runs = {run_over(0, 6), run_over(6, 12)};
  content.runs[1].has_background = 1;
  content.runs[1].background_color = 0xffcc00ff;
  content.runs[1].background_radius = 3;
  VyxView* v = text_view(content);
  const std::string dump = RenderTest::dump(v);
  EXPECT_EQ(count(dump, "color: rgb(255,204,0)"), 1) << dump;
  EXPECT_EQ(count(dump, "rounded-clip {"), 1) << dump;
  g_object_ref_sink(v);
  g_object_unref(v);
}

TEST_F(TextDrawingTest, SpanPainterClipsToTheRun) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The span from 0 to 100 is cut to the run's 10 to 50 and then moved by (1, 2): x is 11 and the
  // width 40. The top is 20 - 12 + 2 = 10 and the height 12 + 4 = 16, which limits the radius of
  // 30 to 8.
  paint_span_background(snapshot, 10, 50, 20, {1, 2}, SpanBackground{true, 0, 100, 12, 4, 0xff0000ff, 30});
  paint_span_background(snapshot, 10, 50, 20, {}, SpanBackground{false, 0, 100, 12, 4, 0xff0000ff, 0});
  // The call before this one has its flag off, and this span starts at 60, right of the run's end
  // at 50. Neither may draw, or the bounds checked below would grow.
  paint_span_background(snapshot, 10, 50, 20, {}, SpanBackground{true, 60, 10, 12, 4, 0xff0000ff, 0});
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  ASSERT_TRUE(node);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node.get(), &bounds);
  EXPECT_FLOAT_EQ(bounds.origin.x, 11);
  EXPECT_FLOAT_EQ(bounds.origin.y, 10);
  EXPECT_FLOAT_EQ(bounds.size.width, 40);
  EXPECT_FLOAT_EQ(bounds.size.height, 16);
  // The radius is limited to half the height.
  EXPECT_NE(serialize(node.get()).find("8"), std::string::npos);
}

}  // namespace
}  // namespace vyx::host::testing
