/*
 * Checks flexbox layout by building small node trees, running compute_layout on the root and
 * comparing the frames with pixel values worked out by hand. Tree owns the nodes of a case and
 * links parents with children, while fake_text measures with fixed character, blank and line
 * sizes, so that the expected wraps follow from simple sums. Styles and flags are set before the
 * first pass, which reads them from the nodes. Frames are relative to the parent's border box, so
 * the position expected of a nested child leaves out where its parent lies.
 */
#include "vyx/layout/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace vyx {
namespace {

// Words of 10 px per character, 5 px blanks, 20 px lines, wrapped greedily.
TextSize fake_text(const std::vector<int>& words, std::optional<float> width) {
  // The first word of a line is placed whatever its width, so a word wider than the limit
  // overflows instead of leaving an empty line. For {5, 5, 5} at 110 the first two words make 50 +
  // 5 + 50 = 105, the third would reach 160 and wraps: the size is 105 x 40. Without a width it is
  // 160 x 20.
  float line = 0, widest = 0;
  int lines = 1;
  for (int w : words) {
    float word = 10.0f * static_cast<float>(w);
    float next = line == 0 ? word : line + 5 + word;
    if (width && line > 0 && next > *width) {
      widest = std::max(widest, line);
      ++lines;
      line = word;
    } else {
      line = next;
    }
  }
  widest = std::max(widest, line);
  return {widest, 20.0f * static_cast<float>(lines)};
}

// Owns the nodes; the links between them are plain pointers, valid only while the Tree lives.
class Tree {
 public:
  // Without a parent the node is a root. Both directions are linked: layout goes down through
  // children, mark_layout_dirty climbs through parent.
  LayoutNode& add(LayoutNode* parent, LayoutStyle style = {}) {
    LayoutNode& n = nodes_.emplace_back();
    n.style = style;
    if (parent) parent->children.push_back(&n);
    n.parent = parent;
    return n;
  }
  LayoutNode& text(LayoutNode* parent, std::vector<int> words, LayoutStyle style = {}) {
    LayoutNode& n = add(parent, style);
    // The words are captured by copy because the callback runs during layout, after this parameter
    // is gone.
    n.measure = [words](std::optional<float> w) { return fake_text(words, w); };
    return n;
  }

 private:
  // A deque leaves its elements in place when it grows at the end, so the references handed out
  // and the pointers between nodes stay valid; a vector could move the nodes.
  std::deque<LayoutNode> nodes_;
};

LayoutStyle row_style() {
  LayoutStyle s;
  s.direction = FlexDirection::Row;
  return s;
}
// Shrink defaults to 1, so along the main axis the set size may still give way; a box that must
// hold its size passes 0.
LayoutStyle sized(float w, float h, float grow = 0, float shrink = 1) {
  LayoutStyle s;
  s.width = Dimension::points(w);
  s.height = Dimension::points(h);
  s.grow = grow;
  s.shrink = shrink;
  return s;
}

void expect_frame(const LayoutNode& n, Rect r) {
  EXPECT_FLOAT_EQ(n.frame.x, r.x);
  EXPECT_FLOAT_EQ(n.frame.y, r.y);
  EXPECT_FLOAT_EQ(n.frame.width, r.width);
  EXPECT_FLOAT_EQ(n.frame.height, r.height);
}

TEST(Layout, GrowShareAndShrinkByBasis) {
  struct Case {
    const char* name;
    float container;
    std::vector<std::pair<float, float>> basis_grow;  // (basis, grow)
    std::vector<float> shrink;
    std::vector<float> widths;
  };
  // Overflow is shared by shrink times basis: 150 in 100 loses 50, of which the first child takes
  // 50 * 100 / 150 = 33.3 and ends at 66.7. With shrink 0 on the first child the second bears it
  // all, 60 - 40 = 20. The children are empty, so no content minimum interferes.
  const Case cases[] = {
      {"grow 1:3", 200, {{0, 1}, {0, 3}}, {1, 1}, {50, 150}},
      {"grow takes only free space", 200, {{40, 1}, {60, 1}}, {1, 1}, {90, 110}},
      {"no grow leaves space", 200, {{40, 0}, {60, 0}}, {1, 1}, {40, 60}},
      {"shrink weighted by basis", 100, {{100, 0}, {50, 0}}, {1, 1}, {100 - 50 * 100 / 150.f, 50 - 50 * 50 / 150.f}},
      {"no-shrink child keeps size", 100, {{80, 0}, {60, 0}}, {0, 1}, {80, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    LayoutNode& root = t.add(nullptr, row_style());
    std::vector<LayoutNode*> kids;
    for (std::size_t i = 0; i < c.basis_grow.size(); ++i) {
      LayoutStyle s;
      s.basis = Dimension::points(c.basis_grow[i].first);
      s.grow = c.basis_grow[i].second;
      s.shrink = c.shrink[i];
      kids.push_back(&t.add(&root, s));
    }
    compute_layout(root, c.container, 50);
    // Sum of the expected widths so far: with no gap or margin, each child begins where the one
    // before it ends.
    float x = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_NEAR(kids[i]->frame.width, c.widths[i], 1e-3);
      EXPECT_NEAR(kids[i]->frame.x, x, 1e-3);
      EXPECT_FLOAT_EQ(kids[i]->frame.height, 50);  // stretched
      x += c.widths[i];
    }
  }
}

TEST(Layout, PaddingGapAndBorderOffsetChildren) {
  Tree t;
  LayoutStyle col;
  col.padding = {10, 20, 10, 20};
  col.border = {1, 1, 1, 1};
  col.gap = 8;
  LayoutNode& root = t.add(nullptr, col);
  LayoutNode& a = t.add(&root, sized(30, 30));
  LayoutStyle bs = sized(30, 40);
  // Top 2 and left 4: the left margin moves b to 1 + 20 + 4 = 25, and the top margin adds to the
  // gap instead of merging with it.
  bs.margin = {2, 0, 0, 4};
  LayoutNode& b = t.add(&root, bs);
  compute_layout(root, 300, 300);
  expect_frame(a, {21, 11, 30, 30});
  expect_frame(b, {25, 11 + 30 + 8 + 2, 30, 40});
  // An auto-sized column wraps its content.
  Tree t2;
  LayoutNode& outer = t2.add(nullptr, row_style());
  LayoutStyle inner_style = col;
  // Stretched, the column would take the row's full 500 px height and its wrapped height would not
  // show.
  inner_style.align_self = Align::Start;
  LayoutNode& inner = t2.add(&outer, inner_style);
  t2.add(&inner, sized(30, 30));
  t2.add(&inner, sized(50, 40));
  compute_layout(outer, 500, 500);
  expect_frame(inner, {0, 0, 50 + 40 + 2, 30 + 8 + 40 + 20 + 2});
}

TEST(Layout, AWrappingRowStartsALineForWhatDoesNotFit) {
  Tree t;
  LayoutStyle column;
  column.align_items = Align::Start;
  LayoutNode& root = t.add(nullptr, column);
  LayoutStyle wrap = row_style();
  wrap.flex_wrap = true;
  wrap.gap = 10;
  wrap.padding = {5, 5, 5, 5};
  wrap.width = Dimension::points(110);  // 100 inside: two items of 40 and a gap
  LayoutNode& lines = t.add(&root, wrap);
  LayoutNode& a = t.add(&lines, sized(40, 20));
  LayoutNode& b = t.add(&lines, sized(40, 30));
  LayoutStyle stretched;  // no height: it takes its line's
  stretched.width = Dimension::points(40);
  LayoutNode& c = t.add(&lines, stretched);
  LayoutNode& e = t.add(&lines, sized(40, 24));
  LayoutNode& d = t.add(&lines, sized(90, 25));
  compute_layout(root, 400, 400);
  // Two items need 40 + 10 + 40 = 90 of the 100 px, a third would need 140. The second line starts
  // at 5 + 30 + 10 = 45 and is 24 high because of e, which c stretches to; the third starts at 45
  // + 24 + 10 = 79.
  expect_frame(a, {5, 5, 40, 20});
  expect_frame(b, {55, 5, 40, 30});
  expect_frame(c, {5, 45, 40, 24});
  expect_frame(e, {55, 45, 40, 24});
  expect_frame(d, {5, 79, 90, 25});
  expect_frame(lines, {0, 0, 110, 5 + 30 + 10 + 24 + 10 + 25 + 5});

  // Without wrapping the same items share one line and shrink.
  Tree t2;
  LayoutNode& root2 = t2.add(nullptr, column);
  // The first tree's node holds its own copy of the style, so this change does not reach it.
  wrap.flex_wrap = false;
  LayoutNode& one = t2.add(&root2, wrap);
  for (int i = 0; i < 3; ++i) t2.add(&one, sized(40, 20));
  compute_layout(root2, 400, 400);
  EXPECT_FLOAT_EQ(one.frame.height, 30);

  // In a row, a wrapping row may shrink to its widest item and wraps there.
  Tree t3;
  LayoutNode& outer = t3.add(nullptr, row_style());
  LayoutStyle free_wrap = row_style();
  free_wrap.flex_wrap = true;
  free_wrap.align_self = Align::Start;
  LayoutNode& shrinking = t3.add(&outer, free_wrap);
  for (int i = 0; i < 3; ++i) t3.add(&shrinking, sized(40, 20));
  // The row's natural width is 120 and its narrowest 40, so it can give up 20 px to fit in 100.
  // Two items then fill the first line and the third starts another, 2 * 20 = 40 high.
  compute_layout(outer, 100, 400);
  expect_frame(shrinking, {0, 0, 100, 40});
}

TEST(Layout, AlignmentAndJustification) {
  struct Case {
    Justify justify;
    Align align;
    std::vector<float> xs;
    std::vector<float> ys;
  };
  // Two 20x10 children in a 100x50 row.
  const Case cases[] = {
      {Justify::Start, Align::Start, {0, 20}, {0, 0}},
      {Justify::Center, Align::Center, {30, 50}, {20, 20}},
      {Justify::End, Align::End, {60, 80}, {40, 40}},
      {Justify::SpaceBetween, Align::Start, {0, 80}, {0, 0}},
      {Justify::SpaceAround, Align::Start, {15, 65}, {0, 0}},
      {Justify::SpaceEvenly, Align::Start, {20, 60}, {0, 0}},
  };
  // The free width is 100 - 2 * 20 = 60. SpaceAround gives each child 30, half on either side,
  // hence 15 and 15 + 20 + 30 = 65; SpaceEvenly makes three equal spaces of 20, hence 20 and 60.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.justify));
    Tree t;
    LayoutStyle s = row_style();
    s.justify = c.justify;
    s.align_items = c.align;
    LayoutNode& root = t.add(nullptr, s);
    LayoutNode& a = t.add(&root, sized(20, 10));
    LayoutNode& b = t.add(&root, sized(20, 10));
    compute_layout(root, 100, 50);
    EXPECT_FLOAT_EQ(a.frame.x, c.xs[0]);
    EXPECT_FLOAT_EQ(b.frame.x, c.xs[1]);
    EXPECT_FLOAT_EQ(a.frame.y, c.ys[0]);
    EXPECT_FLOAT_EQ(b.frame.y, c.ys[1]);
  }
}

TEST(Layout, MinAndMaxSizesWinOverFlex) {
  Tree t;
  LayoutNode& root = t.add(nullptr, row_style());
  LayoutStyle a_style;
  a_style.basis = Dimension::points(100);
  a_style.min_width = Dimension::points(90);
  LayoutNode& a = t.add(&root, a_style);
  LayoutStyle b_style;
  b_style.basis = Dimension::points(100);
  LayoutNode& b = t.add(&root, b_style);
  // Equal shares of the 80 px overflow would put a at 60, below its minimum, so a stays at 90 and
  // the remaining 70 comes off b.
  compute_layout(root, 120, 20);
  // a may only lose 10; b takes the rest of the shrink.
  EXPECT_FLOAT_EQ(a.frame.width, 90);
  EXPECT_FLOAT_EQ(b.frame.width, 30);

  Tree t2;
  LayoutNode& r2 = t2.add(nullptr, row_style());
  LayoutStyle capped;
  capped.grow = 1;
  capped.max_width = Dimension::points(50);
  LayoutNode& c = t2.add(&r2, capped);
  LayoutStyle free_style;
  free_style.grow = 1;
  LayoutNode& d = t2.add(&r2, free_style);
  LayoutStyle tall;
  tall.min_height = Dimension::points(24);
  // Stretched to 100, e would hide its minimum height. Being empty and without grow, it also takes
  // no width from c and d.
  tall.align_self = Align::Start;
  LayoutNode& e = t2.add(&r2, tall);
  compute_layout(r2, 200, 100);
  // Equal shares would be 100 each; c stops at 50 and what it cannot use goes to d.
  EXPECT_FLOAT_EQ(c.frame.width, 50);
  EXPECT_FLOAT_EQ(d.frame.width, 150);
  EXPECT_FLOAT_EQ(e.frame.height, 24);
}

TEST(Layout, AbsoluteChildrenUseInsetsAndStayOutOfTheFlow) {
  Tree t;
  LayoutStyle s;
  s.padding = {5, 5, 5, 5};
  LayoutNode& root = t.add(nullptr, s);
  LayoutNode& flow = t.add(&root, sized(10, 10));
  LayoutStyle abs = sized(20, 20);
  abs.position = PositionType::Absolute;
  // Insets count from the root's own edges, not from inside its padding: x is 100 - 4 - 20 = 76,
  // not 71.
  abs.right = 4;
  abs.bottom = 6;
  LayoutNode& corner = t.add(&root, abs);
  LayoutStyle fill;
  fill.position = PositionType::Absolute;
  // With no width set, the two opposite insets decide it: 100 - 0 - 0 = 100.
  fill.left = 0;
  fill.right = 0;
  fill.top = -10;
  fill.height = Dimension::points(8);
  LayoutNode& band = t.add(&root, fill);
  compute_layout(root, 100, 80);
  expect_frame(flow, {5, 5, 10, 10});
  expect_frame(corner, {100 - 4 - 20, 80 - 6 - 20, 20, 20});
  expect_frame(band, {0, -10, 100, 8});
  // The band reaches above the root: the descendant bounds say so.
  ASSERT_TRUE(root.descendant_bounds);
  EXPECT_FLOAT_EQ(root.descendant_bounds->y, -10);
  EXPECT_FALSE(flow.descendant_bounds);
}

TEST(Layout, TextWrapsToTheWidthItIsGiven) {
  Tree t;
  LayoutStyle s;
  s.padding = {0, 10, 0, 10};
  LayoutNode& root = t.add(nullptr, s);
  // 3 words of 50 px: 160 px on one line.
  LayoutNode& para = t.text(&root, {5, 5, 5});
  LayoutStyle r = row_style();
  r.align_items = Align::Start;
  LayoutNode& line = t.add(&root, r);
  LayoutNode& label = t.text(&line, {5, 5, 5});
  LayoutNode& icon = t.add(&line, sized(20, 20, 0, 0));
  compute_layout(root, 130, 400);
  // 110 px inside: two words fit (105), the third wraps.
  expect_frame(para, {10, 0, 110, 40});
  // In a row the text shrinks to leave room for the fixed icon and wraps.
  EXPECT_FLOAT_EQ(label.frame.width, 90);
  // The icon does not shrink, so the label gives up the whole overflow, 160 + 20 - 110 = 70, and
  // is 90 wide. Two words need 105, so each takes a line of its own: 3 * 20 = 60.
  EXPECT_FLOAT_EQ(label.frame.height, 60);
  EXPECT_FLOAT_EQ(icon.frame.x, 90);

  // The new root size is enough to lay the tree out again, without mark_layout_dirty.
  compute_layout(root, 500, 400);
  EXPECT_FLOAT_EQ(para.frame.height, 20);
  EXPECT_FLOAT_EQ(label.frame.width, 160);
}

TEST(Layout, ScrollContainerReportsItsContentSize) {
  Tree t;
  LayoutNode& root = t.add(nullptr);
  LayoutStyle sv;
  sv.height = Dimension::points(100);
  LayoutNode& scroll = t.add(&root, sv);
  // Without this flag the five boxes, which have shrink 1, would be squeezed into the 100 px.
  // Scrolling leaves them at 40 each, so the last starts at 4 * 40 = 160.
  scroll.scrolls = true;
  for (int i = 0; i < 5; ++i) t.add(&scroll, sized(50, 40));
  compute_layout(root, 200, 300);
  EXPECT_FLOAT_EQ(scroll.frame.height, 100);
  EXPECT_FLOAT_EQ(scroll.content_size.height, 200);
  EXPECT_FLOAT_EQ(scroll.children[4]->frame.y, 160);
}

TEST(Layout, ALaterPassPlacesOnlyWhatChanged) {
  Tree t;
  LayoutNode& root = t.add(nullptr);
  std::vector<LayoutNode*> rows;
  std::vector<LayoutNode*> labels;
  int measures = 0;
  for (int i = 0; i < 3; ++i) {
    LayoutStyle row_style;
    row_style.direction = FlexDirection::Row;
    LayoutNode& row = t.add(&root, row_style);
    LayoutNode& label = t.add(&row);
    // The counter shows whether a pass called the callback or used the kept measurements.
    label.measure = [&measures](std::optional<float> w) {
      ++measures;
      return fake_text({5}, w);
    };
    rows.push_back(&row);
    labels.push_back(&label);
  }
  compute_layout(root, 200, 300);
  unsigned first = current_layout_pass();
  int after_first = measures;
  // Nothing changed: nothing is measured or placed again.
  compute_layout(root, 200, 300);
  EXPECT_EQ(measures, after_first);
  EXPECT_EQ(rows[0]->placed_pass, first);

  // The middle label grows to two lines: its row is placed again, the rows
  // after it move, and the first row's subtree is left alone.
  labels[1]->measure = [&measures](std::optional<float> w) {
    ++measures;
    return fake_text({5, 5, 5, 5, 5}, w ? std::optional<float>(std::min(*w, 100.0f)) : w);
  };
  // Replacing the callback does not clear the kept measurements by itself; without this call the
  // pass would go on using the old size.
  mark_layout_dirty(*labels[1]);
  compute_layout(root, 200, 300);
  EXPECT_EQ(rows[0]->placed_pass, first);
  EXPECT_GT(rows[1]->placed_pass, first);
  EXPECT_EQ(rows[1]->frame.height, 100);
  EXPECT_EQ(rows[2]->frame.y, 120);
  // A new root size lays everything out again.
  compute_layout(root, 100, 300);
  EXPECT_EQ(rows[0]->frame.width, 100);
  EXPECT_EQ(labels[0]->frame.width, 50);
}

TEST(Layout, ItemsDoNotShrinkBelowTheirContentUnlessTheySayHowFar) {
  // A heading above a list that scrolls: the list gives way, the heading keeps its line.
  {
    Tree t;
    LayoutNode& page = t.add(nullptr);
    LayoutNode& heading = t.text(&page, {5});
    LayoutStyle list_style;
    list_style.grow = 1;
    LayoutNode& list = t.add(&page, list_style);
    list.scrolls = true;
    for (int i = 0; i < 50; ++i) t.add(&list, sized(100, 30));
    // The contents need 20 + 1500 px in 300. The heading's minimum is its 20 px line, while the
    // scrolling list has none and takes the 280 left.
    compute_layout(page, 200, 300);
    expect_frame(heading, {0, 0, 200, 20});
    expect_frame(list, {0, 20, 200, 280});
    EXPECT_FLOAT_EQ(list.content_size.height, 1500);
  }
  struct Case {
    const char* name;
    bool row;
    LayoutStyle first;
    float expected;  // the first child's main size
  };
  LayoutStyle zero_min;
  zero_min.min_height = Dimension::points(0);
  LayoutStyle zero_basis;
  zero_basis.basis = Dimension::points(0);
  zero_basis.grow = 1;
  LayoutStyle capped;
  capped.height = Dimension::points(30);
  LayoutStyle row_zero_min;
  row_zero_min.min_width = Dimension::points(0);
  const Case cases[] = {
      // A column 100 high: the first child holds a 60 px text box, the second wants 80.
      {"a column item keeps its content height", false, {}, 60},
      {"a set minimum of 0 lets it shrink by its share", false, zero_min, 60 - 40 * 60.0f / 140},
      {"a zero basis still grows to its content", false, zero_basis, 60},
      {"a set height below the content caps the minimum", false, capped, 30},
      // A row 100 wide: the first child holds a 60 px box that keeps its width, the second wants 80.
      {"a row item keeps its content width", true, {}, 60},
      {"a set minimum of 0 in a row lets it shrink", true, row_zero_min, 60 - 40 * 60.0f / 140},
  };
  // The wanted sizes 60 + 80 exceed 100 by 40, and the first child's share is 40 * 60 / 140 =
  // 17.1, leaving 42.9 where a minimum of 0 permits it. From a zero basis it would get only the
  // free 20, so its content lifts it to 60. With a set height of 30 the minimum is the smaller of
  // 60 and 30.
  for (const Case& c : cases) {
    Tree t;
    LayoutNode& parent = t.add(nullptr, c.row ? row_style() : LayoutStyle{});
    LayoutNode& first = t.add(&parent, c.first);
    // Shrink 0 keeps this box at 60 px, so the first child's content stays the same in each case.
    t.add(&first, c.row ? sized(60, 10, 0, 0) : sized(10, 60, 0, 0));
    // This box is empty and so has no content minimum: it can absorb what the first child does not
    // give up.
    t.add(&parent, c.row ? sized(80, 10) : sized(10, 80));
    compute_layout(parent, 100, 100);
    EXPECT_NEAR(c.row ? first.frame.width : first.frame.height, c.expected, 0.01) << c.name;
  }
}

TEST(Layout, TextInARowShrinksWhenItWrapsAndKeepsItsWidthWhenItCannot) {
  for (bool keeps : {false, true}) {
    Tree t;
    LayoutStyle top = row_style();
    top.align_items = Align::Start;
    LayoutNode& parent = t.add(nullptr, top);
    LayoutNode& label = t.text(&parent, {4, 4, 4});  // 130 px on one line
    label.content_keeps_width = keeps;
    t.add(&parent, sized(50, 10, 0, 0));
    compute_layout(parent, 140, 100);
    // The two need 130 + 50 = 180 in 140. Wrapping text gives up 40, and at 90 two words fit (85)
    // while the third wraps. Text that keeps its width stays at 130 and the row overflows.
    EXPECT_FLOAT_EQ(label.frame.width, keeps ? 130 : 90) << keeps;
    EXPECT_FLOAT_EQ(label.frame.height, keeps ? 20 : 40) << keeps;
  }
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

TEST(Layout, CutTextKeepsItsShareOfTheRowBeforeItsNeighbourShrinks) {
  struct Case {
    const char* name;
    int first_chars;  // 10 px each, on one line
    int second_chars;
    float first_width;
    float second_width;
  };
  // A row 200 wide; each text keeps 40 % of it (80 px), or all of itself
  // when it is narrower.
  const Case cases[] = {
      {"both long: 300 and 400 lose 500 by their widths", 30, 40, 300 - 500 * 3.0f / 7, 400 - 500 * 4.0f / 7},
      {"a short first keeps all of itself", 3, 40, 30, 170},
      {"a short second keeps all of itself", 30, 3, 170, 30},
      {"the first stops at its share, the second takes the rest", 10, 40, 80, 120},
      {"both fit: nothing shrinks", 5, 8, 50, 80},
  };
  for (const Case& c : cases) {
    Tree t;
    LayoutStyle top = row_style();
    top.align_items = Align::Start;
    LayoutNode& parent = t.add(nullptr, top);
    LayoutStyle keep;
    // The percentage is of the row's width: 40 % of 200 is 80. With 100 and 400 px texts, a plain
    // split of the 300 px overflow would leave the first 40; it stops at 80 and the second gets
    // 120. A 30 px text keeps only its 30.
    keep.keep_width = Dimension::percent(40);
    LayoutNode& first = t.text(&parent, {c.first_chars}, keep);
    LayoutNode& second = t.text(&parent, {c.second_chars}, keep);
    compute_layout(parent, 200, 100);
    EXPECT_NEAR(first.frame.width, c.first_width, 0.01) << c.name;
    EXPECT_NEAR(second.frame.width, c.second_width, 0.01) << c.name;
    EXPECT_NEAR(second.frame.x, first.frame.width, 0.01) << c.name;
  }
}

}  // namespace
}  // namespace vyx
