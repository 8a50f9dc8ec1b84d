// The GTK 4.8 routes of the compatibility layer, drawn by the cairo renderer.
#include "host/gtk/gtk_compat.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "host/log.hpp"
#include "common/glib/glib_ptr.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

// Prepares GTK only, which is enough for tests that look at nodes, bytes or log lines. Tests that
// need real pixels or a parent window use Drawn.
class Compat : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::init_gtk()); }
};

TEST_F(Compat, TextureBytesArePremultipliedRgba) {
  // Straight alpha in, premultiplied out.
  const uint8_t data[] = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  // The bytes are copied here and the texture keeps its own reference, so the local one can be
  // dropped right after the texture is made. The stride of 8 is two pixels of four bytes.
  GBytes* bytes = g_bytes_new(data, sizeof data);
  corvanta::glib::ObjectPtr<GdkTexture> texture(gdk_memory_texture_new(2, 1, GDK_MEMORY_R8G8B8A8, bytes, 8));
  g_bytes_unref(bytes);
  std::vector<uint8_t> pixels = compat::texture_rgba_premultiplied(texture.get());
  ASSERT_EQ(pixels.size(), 8u);
  EXPECT_EQ((std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4)), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF}));
  // The second pixel is white at alpha 0x80. Alpha passes through unchanged, while red becomes 255
  // * 128 / 255 = 128, give or take one for rounding.
  EXPECT_EQ(pixels[7], 0x80);
  EXPECT_NEAR(pixels[4], 0x80, 1);
}

TEST_F(Compat, DashedRoundedRectangleIsOneCairoNodeWithTheStrokeBounds) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  graphene_rect_t rect = GRAPHENE_RECT_INIT(10, 20, 100, 50);
  const float radii[4] = {8, 8, 8, 8};
  compat::append_rounded_rect_stroke(snapshot, rect, radii, {compat::LineKind::Dashed, 4, {0, 0, 0, 1}});
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  // A snapshot with nothing in it yields a null node, so this has to come before the type and
  // bounds are read.
  ASSERT_TRUE(node);
  ASSERT_EQ(gsk_render_node_get_node_type(node.get()), GSK_CAIRO_NODE);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node.get(), &bounds);
  // The stroke is 4 wide and centred on the edge, so it reaches 2 beyond the rectangle on every
  // side: 10 - 2 = 8, 20 - 2 = 18, 100 + 4 = 104 and 50 + 4 = 54.
  EXPECT_FLOAT_EQ(bounds.origin.x, 8);
  EXPECT_FLOAT_EQ(bounds.origin.y, 18);
  EXPECT_FLOAT_EQ(bounds.size.width, 104);
  EXPECT_FLOAT_EQ(bounds.size.height, 54);
}

// Adds a mapped 40 by 40 window whose drawing area is used for rendering nodes to pixels. The
// viewport has the same size, so tests can use node coordinates as pixel positions once they have
// checked that the width is 40.
class Drawn : public Compat {
 protected:
  void SetUp() override {
    Compat::SetUp();
    area_ = gtk_drawing_area_new();
    window_ = std::make_unique<testing::TestWindow>(area_, 40, 40);
    ASSERT_TRUE(window_->mapped());
  }
  testing::Pixels render(GskRenderNode* node) {
    graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, 40, 40);
    return testing::render_pixels(area_, node, viewport);
  }
  GtkWidget* area_ = nullptr;
  std::unique_ptr<testing::TestWindow> window_;
};

TEST_F(Drawn, LineKindsDrawTheirPattern) {
  // Along a 36 px line at y 20: solid covers every sample; dashes and dots
  // leave gaps; a wave leaves the line's own row at its crests.
  struct Case {
    compat::LineKind kind;
    // True if some samples on row 20 are expected to stay uncovered.
    bool gaps_on_the_line;
    // How far the node's bounds reach above and below y 20. A straight line of width 2 needs 1,
    // giving 19 to 21; the wave needs 3, giving 17 to 23.
    float bounds_grow;
  } cases[] = {
      {compat::LineKind::Solid, false, 1},
      {compat::LineKind::Dashed, true, 1},
      {compat::LineKind::Dotted, true, 1},
      {compat::LineKind::Wavy, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    graphene_point_t from = GRAPHENE_POINT_INIT(2, 20);
    graphene_point_t to = GRAPHENE_POINT_INIT(38, 20);
    compat::append_line_stroke(snapshot, from, to, {c.kind, 2, {0, 0, 0, 1}});
    RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node.get(), &bounds);
    EXPECT_FLOAT_EQ(bounds.origin.y, 20 - c.bounds_grow);
    EXPECT_FLOAT_EQ(bounds.size.height, 2 * c.bounds_grow);
    testing::Pixels px = render(node.get());
    ASSERT_EQ(px.width, 40);
    int covered = 0;
    // Samples x 3 to 36, which is 34 pixels, and stays one pixel inside both ends of the line so
    // that its caps do not count. A pixel is covered when its alpha is above one half.
    for (int x = 3; x < 37; ++x) covered += px.at(x, 20)[3] > 128;
    EXPECT_EQ(covered < 34, c.gaps_on_the_line) << covered;
    // Without this check an empty picture would pass as a line with gaps.
    EXPECT_GT(covered, 0);
  }
}

TEST_F(Drawn, TintKeepsAlphaAndTakesTheTintColour) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The tint applies to everything appended until the matching pop, which must come before the
  // snapshot is turned into a node.
  compat::push_tint(snapshot, GdkRGBA{0, 0.5f, 1, 1});
  GdkRGBA half_white{1, 1, 1, 0.5f};
  graphene_rect_t r = GRAPHENE_RECT_INIT(0, 0, 10, 10);
  gtk_snapshot_append_color(snapshot, &half_white, &r);
  gtk_snapshot_pop(snapshot);
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  testing::Pixels px = render(node.get());
  ASSERT_EQ(px.width, 40);
  const uint8_t* p = px.at(5, 5);
  // Premultiplied: (0, 0.5, 1) at alpha 0.5.
  EXPECT_NEAR(p[0], 0, 2);
  // Green is 0.5 * 0.5 * 255, about 64, and blue is 1 * 0.5 * 255, about 128. The white of the
  // source must not show, only its alpha.
  EXPECT_NEAR(p[1], 64, 2);
  EXPECT_NEAR(p[2], 128, 2);
  EXPECT_NEAR(p[3], 128, 2);
}

TEST_F(Drawn, SideClipKeepsOnlyThatSidesTrapezoid) {
  graphene_rect_t box = GRAPHENE_RECT_INIT(0, 0, 40, 40);
  // With equal widths the mitre at the top left runs from (0, 0) to (10, 10), and a point belongs
  // to the top side only while its y is smaller than its x.
  const float widths[4] = {10, 10, 10, 10};
  GtkSnapshot* snapshot = gtk_snapshot_new();
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &box);
  compat::clip_to_side(cr, box, widths, compat::Side::Top);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_paint(cr);
  // The context is the caller's own reference and is released once the drawing is done, before the
  // node is made and rendered.
  cairo_destroy(cr);
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  testing::Pixels px = render(node.get());
  ASSERT_EQ(px.width, 40);
  EXPECT_EQ(px.at(20, 2)[3], 255);   // middle of the top band
  EXPECT_EQ(px.at(2, 8)[3], 0);      // left corner below the mitre belongs to the left side
  EXPECT_EQ(px.at(20, 20)[3], 0);    // inside the border
  EXPECT_EQ(px.at(20, 38)[3], 0);    // bottom band
}

TEST_F(Drawn, UnknownUriSchemeFails) {
  // The callback writes to this local, so the test waits for it before leaving the scope.
  std::optional<std::string> error;
  compat::open_uri(window_->window(), "corvanta-test-no-such-scheme:nothing",
                   [&](std::string e) { error = std::move(e); });
  ASSERT_TRUE(testing::run_until([&] { return error.has_value(); }));
  EXPECT_FALSE(error->empty());
}

TEST_F(Drawn, FileDialogAnswersNoneUnlessAccepted) {
  // The outer optional tells whether the callback has run, the inner one whether a path was
  // chosen. A single optional could not tell a cancelled dialog from one still open.
  std::optional<std::optional<std::string>> chosen;
  compat::choose_file(window_->window(), "Pick", compat::FileChoice::Open,
                      [&](std::optional<std::string> path) { chosen = std::move(path); });
  // Without a portal the dialog is a GTK window of this process: cancel it.
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(testing::run_until([&] {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      corvanta::glib::ObjectPtr<GtkWidget> w(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
      if (GTK_IS_DIALOG(w.get())) dialog = w.get();
    }
    return dialog != nullptr;
  }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(testing::run_until([&] { return chosen.has_value(); }));
  // The callback did run, and it reported no path.
  EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(Compat, CssFromTextAndAnnouncementsAsDebugLines) {
  corvanta::glib::ObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  compat::load_css(provider.get(), ".vyx-test { color: red; }");
  corvanta::glib::CharPtr text(gtk_css_provider_to_string(provider.get()));
  // The provider is printed back as text, which shows that the rule was parsed and kept.
  EXPECT_NE(std::strstr(text.get(), "vyx-test"), nullptr);

  testing::LogCapture capture;
  // The switch holds for the whole process, so it is turned on just for the announcement and off
  // again afterwards.
  g_log_set_debug_enabled(TRUE);
  // A new widget has a floating reference. Sinking it makes the label the test's own, to be
  // released by the unref below, as no parent ever takes it.
  GtkWidget* label = g_object_ref_sink(gtk_label_new("x"));
  compat::announce(label, "Saved");
  g_object_unref(label);
  g_log_set_debug_enabled(FALSE);
  std::vector<testing::LogCapture::Line> ours;
  // GTK and GLib may log lines of their own during the capture, so only those of the accessibility
  // domain are counted.
  for (const auto& line : capture.lines()) {
    if (line.domain == log::kAccessibility) ours.push_back(line);
  }
  ASSERT_EQ(ours.size(), 1u);
  // The level is a set of bits that may include flags besides the severity, hence the mask.
  EXPECT_EQ(ours[0].level & G_LOG_LEVEL_DEBUG, G_LOG_LEVEL_DEBUG);
  // The announced text itself stays out of the log.
  EXPECT_EQ(ours[0].message.find("Saved"), std::string::npos);
}

}  // namespace
}  // namespace vyx::host
