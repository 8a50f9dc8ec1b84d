// Box decoration painting, seen through render-node dumps and pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/decor/capture_state.hpp"
#include "host/decor/decor.hpp"
#include "host/decor/gradient.hpp"
#include "host/shader/render_texture.hpp"
#include "tests/support/render_fixture.hpp"

namespace vyx::host {
namespace {

using testing::TestWindow;

class ViewPainting : public testing::RenderTest {};

TEST_F(ViewPainting, LayerOpacityMultipliesIntoOneNodeAndZeroPaintsNothing) {
  VyxView* root = view(1, {0, 0, 60, 60});
  VyxView* box = child(root, 2, {0, 0, 40, 40});
  VyxView* inner = child(box, 3, {0, 0, 10, 10});
  style(inner).background = color(0x00ff00ff);
  {
    // Two separate opacities are set, 0.5 in the style and 0.5 in the transition. They must reach
    // the dump as one node of 0.5 x 0.5 = 0.25, not as two nested ones.
    auto s = view_state_mut(box);
    s->style.edit().opacity = 0.5f;
    s->transition_opacity = 0.5f;
    s->style.edit().background = color(0xff0000ff);
    // The outline gives the box a second kind of node besides its background, so the zero cases
    // below check borders as well as colours.
    s->style.edit().outline_width = 2;
    s->style.edit().outline_color = color(0x000000ff);
  }
  TestWindow window(GTK_WIDGET(root), 60, 60);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  const std::string half = dump(box);
  EXPECT_EQ(count(half, "opacity {"), 1) << half;
  EXPECT_NE(half.find("opacity: 0.25;"), std::string::npos) << half;

  // Each factor is zero once while the other is 1, because either one alone must suppress the
  // whole subtree, the green child included.
  for (auto zero : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
    {
      auto s = view_state_mut(box);
      s->style.edit().opacity = zero.first;
      s->transition_opacity = zero.second;
    }
    const std::string none = dump(box);
    EXPECT_EQ(count(none, "color {"), 0) << none;
    EXPECT_EQ(count(none, "border {"), 0) << none;
  }
}

TEST_F(ViewPainting, AnEmptyBoxPaintsOnlyItsContentAndChildren) {
  VyxView* root = view(1, {0, 0, 60, 60});
  VyxView* empty = child(root, 2, {10, 10, 0, 0});
  VyxView* inner = child(empty, 3, {0, 0, 10, 10});
  style(inner).background = color(0x00ff00ff);
  {
    auto s = view_state_mut(empty);
    s->style.edit().background = color(0xff0000ff);
    s->style.edit().shadows = {BoxShadow{0x000000ff, 1, 1, 2, 0, false}};
    s->style.edit().border_width = {2, 2, 2, 2};
    s->style.edit().border_colors = {color(0x0000ffff), color(0x0000ffff), color(0x0000ffff), color(0x0000ffff)};
    s->style.edit().outline_width = 2;
    // An outline 5 px away from an empty box would still enclose 10 x 10 px, so it has to be left
    // out because the box is empty, not because its own area is zero.
    s->style.edit().outline_offset = 5;
    s->style.edit().outline_color = color(0x0000ffff);
  }
  TestWindow window(GTK_WIDGET(root), 60, 60);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  std::string text = dump(empty);
  EXPECT_EQ(count(text, "shadow {"), 0) << text;
  EXPECT_EQ(count(text, "border {"), 0) << text;
  EXPECT_EQ(text.find("rgb(255,0,0)"), std::string::npos) << text;
  EXPECT_NE(text.find("rgb(0,255,0)"), std::string::npos) << text;  // the child
  // Clipping its content, the box clips the child away as well.
  style(empty).clip = true;
  // The clip of a 0 x 0 box has no area, so the child that was painted a moment ago must vanish
  // from the dump.
  text = dump(empty);
  EXPECT_EQ(text.find("rgb(0,255,0)"), std::string::npos) << text;
}

TEST_F(ViewPainting, AForcedRepaintMovesTheMarkerOnlyInNormalPainting) {
  VyxView* root = view(1, {0, 0, 40, 20});
  // The animation state is filled in before the first paint, as the marker is looked for on an
  // animated view.
  view_state_mut(root)->animation.emplace();
  TestWindow window(GTK_WIDGET(root), 40, 20);
  // The marker is the 40 x 20 view grown by 2 px on each side: it starts at -2 and measures 44 x
  // 24.
  const std::string still = "bounds: -2 -2 44 24;";
  // The same box grown by another 1/64 px on each side: -2 - 0.015625 = -2.015625 and 44 + 0.03125
  // = 44.03125, both printed with six digits. The tiny change makes the node differ from the
  // previous one.
  const std::string moved = "bounds: -2.01562 -2.01562 44.0312 24.0312;";
  EXPECT_NE(dump(root).find(still), std::string::npos);
  // The second dump is the same as the first: painting by itself does not move the marker, it
  // takes the flag.
  EXPECT_NE(dump(root).find(still), std::string::npos);
  view_state_mut(root)->force_repaint = true;
  EXPECT_NE(dump(root).find(moved), std::string::npos);
  // The flag works once. Normal painting consumes it, so the marker moves one time for each
  // request.
  EXPECT_FALSE(view_state(root)->force_repaint);
  // Captures neither flip the phase nor clear the flag.
  view_state_mut(root)->force_repaint = true;
  {
    CaptureScope capture(nullptr);
    // The shorter needle matches both positions of the marker, so a capture must contain neither.
    EXPECT_EQ(dump(root).find("bounds: -2"), std::string::npos);
  }
  EXPECT_TRUE(view_state(root)->force_repaint);
  // The flag that survived the capture now flips the phase back from moved to still. Had the
  // capture flipped it too, this paint would show the moved bounds.
  EXPECT_NE(dump(root).find(still), std::string::npos);
}

TEST_F(ViewPainting, HiddenAndBackFacingViewsPaintNothing) {
  struct Case {
    const char* name;
    bool hidden;
    bool backface_hidden;
    float rotate_y;
    bool painted;
  };
  // At 180 degrees around Y the back faces the viewer, which matters just when back faces are
  // hidden. At 30 degrees the front is still towards the viewer, so the same setting leaves the
  // view painted.
  const Case cases[] = {
      {"plain", false, false, 0, true},
      {"hidden", true, false, 0, false},
      {"back shown", false, false, 180, true},
      {"back hidden", false, true, 180, false},
      {"front, back hidden", false, true, 30, true},
  };
  VyxView* root = view(1, {0, 0, 40, 40});
  VyxView* inner = child(root, 2, {0, 0, 10, 10});
  style(inner).background = color(0x00ff00ff);
  TestWindow window(GTK_WIDGET(root), 40, 40);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto s = view_state_mut(root);
      s->style.edit().hidden = c.hidden;
      s->style.edit().backface_hidden = c.backface_hidden;
      s->style.edit().transforms[0] = TransformEntry{c.rotate_y, TransformKind::RotateY};
      // With a count of 0 the entry written above is not in use, so the rows without rotation also
      // clear what an earlier row left behind.
      s->style.edit().transform_count = c.rotate_y != 0 ? 1 : 0;
    }
    // The root has no colour of its own; the child's green tells whether the subtree was painted.
    EXPECT_EQ(dump(root).find("rgb(0,255,0)") != std::string::npos, c.painted);
  }
}

TEST_F(ViewPainting, DashedBordersStrokeSideBySideUnlessUniform) {
  struct Case {
    const char* name;
    LineStyle style;
    std::array<float, 4> widths;  // top, right, bottom, left
    // The other three sides are opaque black. An alpha byte of 00, as in 0xff000000, makes the
    // right side invisible even though it has a width.
    uint32_t right_color;
    int cairo_nodes;
    int border_nodes;
  };
  // Solid sides share one border node whatever their widths. Dashed and dotted sides take a single
  // stroke when widths and colours all match, otherwise one per visible side: four for uneven
  // widths, three when one side has alpha 0. The last row has one side with a width but no alpha
  // and three without width, so nothing is drawn.
  const Case cases[] = {
      {"solid", LineStyle::Solid, {2, 2, 2, 4}, 0x000000ff, 0, 1},
      {"dashed uneven", LineStyle::Dashed, {2, 2, 2, 4}, 0x000000ff, 4, 0},
      {"dashed uniform", LineStyle::Dashed, {2, 2, 2, 2}, 0x000000ff, 1, 0},
      {"dotted, one colour differs", LineStyle::Dotted, {2, 2, 2, 2}, 0xff0000ff, 4, 0},
      {"dashed, one side invisible", LineStyle::Dashed, {2, 2, 2, 4}, 0xff000000, 3, 0},
      {"no visible side", LineStyle::Dashed, {0, 2, 0, 0}, 0xff000000, 0, 0},
  };
  VyxView* root = view(1, {0, 0, 60, 40});
  TestWindow window(GTK_WIDGET(root), 60, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto s = view_state_mut(root);
      s->style.edit().border_style = c.style;
      s->style.edit().border_width = {c.widths[0], c.widths[1], c.widths[2], c.widths[3]};
      s->style.edit().border_colors = {color(0x000000ff), color(c.right_color), color(0x000000ff), color(0x000000ff)};
    }
    const std::string text = dump(root);
    EXPECT_EQ(count(text, "cairo {"), c.cairo_nodes) << text;
    EXPECT_EQ(count(text, "border {"), c.border_nodes) << text;
  }
}

TEST_F(ViewPainting, DashedSidesStayInTheirTrapezoids) {
  // A thick right side and a thin top: the right stroke must not reach the
  // top edge's middle, where only the top side paints.
  VyxView* root = view(1, {0, 0, 40, 40});
  {
    auto s = view_state_mut(root);
    s->style.edit().border_style = LineStyle::Dashed;
    // In the order top, right, bottom, left, so the 12 belongs to the right side.
    s->style.edit().border_width = {2, 12, 2, 2};
    s->style.edit().border_colors = {color(0x0000ffff), color(0xff0000ff), color(0x0000ffff), color(0x0000ffff)};
  }
  TestWindow window(GTK_WIDGET(root), 40, 40);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  RenderNodePtr node = testing::render_node_of(GTK_WIDGET(root));
  // Real pixels are needed here, because the dump shows that a stroke exists but not where its
  // colour ends up.
  const testing::Pixels px = testing::render_pixels(GTK_WIDGET(root), node.get(), GRAPHENE_RECT_INIT(0, 0, 40, 40));
  // Red only right of both diagonals.
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The diagonals x = y and x = 39 - y cut the box into four triangles, and the + 1 leaves one
      // pixel of slack. At (20, 0) the test 21 >= 39 fails, so red is not allowed there; at (38,
      // 0) 39 >= 39 holds and the pixel is not checked.
      const bool right_trapezoid = x + 1 >= y && x + 1 >= 39 - y;
      if (!right_trapezoid) {
        // Half intensity is tolerated, since smoothed edges mix some red into pixels beside the
        // diagonal.
        EXPECT_LE(px.at(x, y)[0], 128) << x << "," << y;
      }
    }
  }
}

TEST_F(ViewPainting, TransparentStopsTakeTheNeighbourHueAndFiltersFold) {
  VyxView* root = view(1, {0, 0, 50, 50});
  GradientLayer layer;
  // The first stop is transparent black. Blended as it stands it would darken the middle of the
  // gradient, so it is expected to become transparent blue, the hue of its neighbour.
  layer.stops = {{0x00000000, 0.0f}, {0x0000ffff, 1.0f}};
  style(root).background_image = {layer};
  TestWindow window(GTK_WIDGET(root), 50, 50);
  const std::string gradient = dump(root);
  EXPECT_NE(gradient.find("rgba(0,0,255,0)"), std::string::npos) << gradient;
  EXPECT_EQ(gradient.find("rgba(0,0,0,0)"), std::string::npos) << gradient;

  struct Case {
    const char* name;
    std::vector<Filter> filters;
    int matrices;
    int blurs;
    const char* needle;
  };
  // Neighbouring colour filters multiply into one matrix, and a blur ends such a run, so invert,
  // blur, sepia needs two matrices. Filters that change nothing, brightness 1 and blur 0, add no
  // node. A blur of 4 appears in the node as radius 8, twice the filter's value.
  const Case cases[] = {
      {"grayscale then sepia", {{FilterKind::Grayscale, 1}, {FilterKind::Sepia, 1}}, 1, 0, nullptr},
      {"brightness 1", {{FilterKind::Brightness, 1}}, 0, 0, nullptr},
      {"blur 4", {{FilterKind::Blur, 4}}, 0, 1, "blur: 8;"},
      {"blur 0", {{FilterKind::Blur, 0}}, 0, 0, nullptr},
      {"runs split by a blur", {{FilterKind::Invert, 1}, {FilterKind::Blur, 1}, {FilterKind::Sepia, 1}}, 2, 1, nullptr},
  };
  // The gradient goes and a plain colour comes, which gives the filters something to work on.
  style(root).background_image.clear();
  style(root).background = color(0x336699ff);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    style(root).filters = c.filters;
    const std::string text = dump(root);
    EXPECT_EQ(count(text, "color-matrix {"), c.matrices) << text;
    EXPECT_EQ(count(text, "blur {"), c.blurs) << text;
    if (c.needle) {
      EXPECT_NE(text.find(c.needle), std::string::npos) << text;
    }
  }
}

TEST_F(ViewPainting, GradientLayersBecomeOneNodeOverTheirRange) {
  auto layer = [](GradientKind kind, bool repeating, std::vector<GradientStop> stops) {
    GradientLayer l;
    l.kind = kind;
    l.repeating = repeating;
    l.stops = std::move(stops);
    // Set for the linear layers too, where the expected nodes do not depend on it.
    l.shape = RadialShape::Circle;
    return l;
  };
  const GradientStop red{0xff0000ff, 0.2f};
  const GradientStop blue{0x0000ffff, 0.8f};
  struct Case {
    const char* name;
    GradientLayer layer;
    std::vector<const char*> needles;
  };
  // A repeating gradient moves its ends to its outer stops and spreads the stops anew over 0 to 1:
  // 0.2 x 60 = 12 and 0.8 x 60 = 48. The circle reaches from the centre (50, 30) to a corner, the
  // root of 2500 + 900, which is 58.3095. Two stops at the same offset leave nothing to repeat, so
  // that layer becomes a plain gradient.
  const Case cases[] = {
      // Downwards over a 100 x 60 box: from the top edge to the bottom edge.
      {"linear keeps both stops over [0, 1]", layer(GradientKind::Linear, false, {red, blue}),
       {"linear-gradient {", "end: 50 60;", "0.2 rgb(255,0,0), 0.8 rgb(0,0,255)"}},
      {"repeating linear spans its stops", layer(GradientKind::Linear, true, {red, blue}),
       {"repeating-linear-gradient {", "start: 50 12;", "end: 50 48;", "0 rgb(255,0,0), 1 rgb(0,0,255)"}},
      {"repeating linear of span 0 is plain",
       layer(GradientKind::Linear, true, {{0xff0000ff, 0.5f}, {0x0000ffff, 0.5f}}), {"\nlinear-gradient {"}},
      {"farthest-corner circle", layer(GradientKind::Radial, false, {red, blue}),
       {"radial-gradient {", "hradius: 58.3095;", "vradius: 58.3095;"}},
      {"radial stops all before the start paint the last colour",
       layer(GradientKind::Radial, false, {{0xff0000ff, -2.0f}, {0x0000ffff, -1.0f}}),
       {"color: rgb(0,0,255);"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // Called directly with a width and a height, so no view or window takes part.
    paint_gradient_layer(snapshot, c.layer, 100, 60);
    RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
    // The leading line break lets a needle that begins with one match the first line too. Without
    // it in the needle, "linear-gradient {" would also be found inside "repeating-linear-gradient
    // {".
    const std::string text = "\n" + testing::serialize(node.get());
    for (const char* needle : c.needles) EXPECT_NE(text.find(needle), std::string::npos) << needle << text;
  }
}

TEST_F(ViewPainting, CaptureStopsAtItsTargetAndHiddenWidgetsAreLeftOut) {
  VyxView* root = view(1, {0, 0, 40, 10});
  {
    auto s = view_state_mut(root);
    s->style.edit().border_width = {2, 2, 2, 2};
    s->style.edit().border_colors = {color(0x000000ff), color(0x000000ff), color(0x000000ff), color(0x000000ff)};
  }
  const uint32_t colors[] = {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffffffff};
  VyxView* kids[4];
  for (int i = 0; i < 4; ++i) {
    // Four children side by side, at x 0, 10, 20 and 30, fill the root, so an x value tells which
    // child a sampled pixel belongs to.
    kids[i] = child(root, 2 + i, {10.0f * i, 0, 10, 10});
    style(kids[i]).background = color(colors[i]);
  }
  TestWindow window(GTK_WIDGET(root), 40, 10);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  auto rgba = [](const vyx::SharedImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img->pixels.data() + (y * img->width + x) * 4;
    // Packs the four bytes as 0xRRGGBBAA, the order of the style colours, so samples compare
    // directly with the colours above.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };

  vyx::SharedImage whole = render_widget_texture(root, nullptr, nullptr);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 40u);
  EXPECT_EQ(whole->height, 10u);
  EXPECT_EQ(rgba(whole, 15, 0), 0x000000ffu);  // the border over the second child
  EXPECT_EQ(rgba(whole, 35, 5), 0xffffffffu);

  // The capture ends when it reaches the third child. That child, the fourth and the root's
  // border, which is painted after the children, are all missing from the image.
  vyx::SharedImage stopped = render_widget_texture(root, GTK_WIDGET(kids[2]), nullptr);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(rgba(stopped, 5, 5), 0xff0000ffu);
  EXPECT_EQ(rgba(stopped, 15, 5), 0x00ff00ffu);
  EXPECT_EQ(rgba(stopped, 15, 0), 0x00ff00ffu);  // no border of the parent
  EXPECT_EQ(rgba(stopped, 25, 5), 0u);
  EXPECT_EQ(rgba(stopped, 35, 5), 0u);

  vyx::SharedImage hidden = render_widget_texture(root, nullptr, GTK_WIDGET(kids[1]));
  ASSERT_TRUE(hidden);
  // The second child leaves a transparent gap; the fourth child, painted later, is still there,
  // unlike in the stopped capture.
  EXPECT_EQ(rgba(hidden, 15, 5), 0u);
  EXPECT_EQ(rgba(hidden, 35, 5), 0xffffffffu);
  // The widget was left out for that one capture, and its own visibility must be as it was before.
  EXPECT_TRUE(gtk_widget_get_child_visible(GTK_WIDGET(kids[1])));

  // After the captures painting is normal again.
  EXPECT_EQ(capture_mode(), CaptureMode::Idle);
  VyxView* loose = view(9, {0, 0, 10, 10});
  // A new widget starts with a floating reference, and without a parent nobody takes it over.
  // Sinking it gives the test a reference of its own, released below.
  g_object_ref_sink(loose);
  // The view is in no window, so the result is null rather than an empty image.
  EXPECT_FALSE(render_widget_texture(loose, nullptr, nullptr));
  g_object_unref(loose);
}

TEST_F(ViewPainting, SoftwareRendererDrawsRotatedShadowsByHand) {
  VyxView* root = view(1, {0, 0, 200, 100});
  VyxView* flat = child(root, 2, {20, 20, 40, 40});
  VyxView* turned = child(root, 3, {120, 20, 40, 40});
  // Both views get the same background and shadow, so the transform is what decides how the shadow
  // is drawn.
  for (VyxView* v : {flat, turned}) {
    style(v).background = color(0xffffffff);
    style(v).shadows = {BoxShadow{0x00000080, 2, 3, 6, 0, false}};
  }
  style(turned).transforms[0] = TransformEntry{0.3f, TransformKind::Rotate};
  style(turned).transform_count = 1;
  TestWindow window(GTK_WIDGET(root), 200, 100);
  ASSERT_TRUE(window.settle(GTK_WIDGET(root)));
  const std::string flat_text = dump(flat);
  EXPECT_EQ(count(flat_text, "outset-shadow {"), 1) << flat_text;
  const std::string turned_text = dump(turned);
  EXPECT_EQ(count(turned_text, "outset-shadow {"), 0) << turned_text;
  // The shadow has to show up once as a cairo drawing; a missing outset node alone would also fit
  // a shadow that was lost.
  EXPECT_EQ(count(turned_text, "cairo {"), 1) << turned_text;
}

TEST_F(ViewPainting, RefreshSpinnerShowsPetalsByPull) {
  VyxView* root = view(1, {0, 0, 100, 100}, ViewKind::ScrollContainer);
  {
    auto s = view_state_mut(root);
    // A negative offset is a pull beyond the top. At 32 px four petals are expected, half of the
    // eight that show while refreshing.
    s->scroll->offset_y = -32;
    s->event_mask.set(ViewEventKind::Refresh);
  }
  TestWindow window(GTK_WIDGET(root), 100, 100);
  std::string text = dump(root);
  EXPECT_EQ(count(text, "rgba(64,64,64,0.8)"), 4) << text;
  view_state_mut(root)->scroll->refreshing = true;
  text = dump(root);
  EXPECT_EQ(count(text, "rgba(64,64,64,0.8)"), 0) << text;
  // An opaque colour is written as rgb() and the others as rgba(), so the two counts are added to
  // reach all eight petals.
  EXPECT_EQ(count(text, "rgb(64,64,64)") + count(text, "rgba(64,64,64,"), 8) << text;
  // A custom refresh offset draws no built-in spinner.
  view_state_mut(root)->scroll->config.refresh_offset = 80.0f;
  EXPECT_EQ(count(dump(root), "64,64,64"), 0);
}

TEST_F(ViewPainting, ScrollIndicatorSitsAtTheThumb) {
  VyxView* root = view(1, {0, 0, 100, 100}, ViewKind::ScrollContainer);
  {
    auto s = view_state_mut(root);
    s->scroll->indicator_enabled = true;
    s->scroll->indicator_opacity = 1;
    s->scroll->content_height = 400;
    // Content of 400 in a view of 100 scrolls by at most 300, so this is the very end. The thumb
    // then stops at 66 + 32 = 98, leaving 2 px below it, as 95 + 3 = 98 does on the right.
    s->scroll->offset_y = 300;
  }
  TestWindow window(GTK_WIDGET(root), 100, 100);
  const std::string text = dump(root);
  // Track 96, thumb 96 x 96 / 400 = 24 -> 32 px, at the end: 2 + 64.
  EXPECT_NE(text.find("bounds: 95 66 3 32;"), std::string::npos) << text;
  EXPECT_NE(text.find("rgba(0,0,0,0.45)"), std::string::npos) << text;
}

}  // namespace
}  // namespace vyx::host
