/*
 * Computes flexbox sizes and frames for a tree of LayoutNode. flex does the work in two modes:
 * without place it only answers a size, with place it also writes the children's frames and
 * recurses. measure wraps the sizing mode with the node's own dimensions, its limits and a cache,
 * and flex calls it for children, so the two recurse through each other. Inside flex each stage
 * feeds the next: base sizes, lines, free space, cross sizes, positions, absolute children,
 * bounds. compute_layout starts a pass at the root, and mark_layout_dirty has to follow a change
 * to a node, or old results are reused.
 */
#include "vyx/layout/layout.hpp"

#include <algorithm>
#include <cmath>

namespace vyx {

namespace {

// Counts the passes of this thread. flex stamps it on the nodes it places, so a node skipped as
// unchanged keeps the number of an earlier pass.
thread_local unsigned current_pass = 0;

bool is_row(const LayoutStyle& s) { return s.direction == FlexDirection::Row; }

float main_of(TextSize s, bool row) { return row ? s.width : s.height; }
float cross_of(TextSize s, bool row) { return row ? s.height : s.width; }
TextSize make_size(float main, float cross, bool row) {
  return row ? TextSize{main, cross} : TextSize{cross, main};
}

float horizontal(const EdgeInsets& e) { return e.left + e.right; }
float vertical(const EdgeInsets& e) { return e.top + e.bottom; }

// The minimum is applied last and so wins over the maximum: 50 with a maximum of 40 and a minimum
// of 60 gives 60. A limit that does not resolve is skipped, and the result is never negative.
float clamp_dim(float v, const Dimension& min, const Dimension& max, std::optional<float> parent) {
  if (auto hi = max.resolve(parent)) v = std::min(v, *hi);
  if (auto lo = min.resolve(parent)) v = std::max(v, *lo);
  return std::max(v, 0.0f);
}

float clamp_width(const LayoutStyle& s, float v, std::optional<float> parent) {
  return clamp_dim(v, s.min_width, s.max_width, parent);
}
float clamp_height(const LayoutStyle& s, float v, std::optional<float> parent) {
  return clamp_dim(v, s.min_height, s.max_height, parent);
}

// The working state of one in-flow child during a single flex call; absolute children get none.
struct Item {
  LayoutNode* node;
  float base = 0;    // flex base size (border box, without margins)
  float main = 0;    // final main size
  float cross = 0;   // final cross size
  float margin_main = 0;
  bool frozen = false;
  bool explicit_basis = false;   // the basis came from the basis property
  std::optional<float> content;  // the main size of the content, when known
  std::optional<float> floor;    // the automatic minimum, once computed
};

// An empty width or height means the caller leaves that axis open. The parent sizes serve only to
// resolve the node's own dimensions and limits.
TextSize measure(LayoutNode& node, std::optional<float> width, std::optional<float> height,
                 std::optional<float> parent_width, std::optional<float> parent_height);
TextSize flex(LayoutNode& node, std::optional<float> width, std::optional<float> height, bool place);

// The narrowest border-box width the node's content allows (see the header).
float min_content_width(LayoutNode& node, std::optional<float> parent_width) {
  const LayoutStyle& s = node.style;
  if (!s.keep_width.is_auto()) {
    const std::optional<float> keep = s.keep_width.resolve(parent_width);
    if (!keep) return 0.0f;
    // The natural width counts up to the kept width: with 80 kept, content of 50 needs 50 and
    // content of 200 needs 80.
    return std::min(measure(node, std::nullopt, std::nullopt, parent_width, std::nullopt).width, *keep);
  }
  const float pad = horizontal(s.padding) + horizontal(s.border);
  if (node.measure && node.children.empty()) {
    // Unless the leaf keeps its content's width, it can shrink down to its padding and border.
    return pad + (node.content_keeps_width ? node.measure(std::nullopt).width : 0.0f);
  }
  // Content that scrolls sideways does not hold its container open.
  if (node.scrolls && node.scrolls_horizontally) return pad;
  std::optional<float> inner = s.width.resolve(parent_width);
  if (inner) inner = std::max(0.0f, *inner - pad);
  const bool row = is_row(s);
  float sum = 0;
  float widest = 0;
  int count = 0;
  for (LayoutNode* c : node.children) {
    if (c->style.position == PositionType::Absolute) continue;
    std::optional<float> fixed = c->style.width.resolve(inner);
    // A set width stands in for the child's content, so the recursion runs only for children
    // without one. Limits apply to the border box, and margins are added after them.
    float w = clamp_width(c->style, fixed ? *fixed : min_content_width(*c, inner), inner) + horizontal(c->style.margin);
    sum += w;
    widest = std::max(widest, w);
    ++count;
  }
  const float gaps = count > 1 ? s.gap * static_cast<float>(count - 1) : 0.0f;
  // Children of 30 and 50 with a gap of 10 need 90 side by side in a row, but only 50 in a column
  // or a wrapping row, where each can have a line to itself.
  return pad + (row && !s.flex_wrap ? sum + gaps : widest);
}

// Lays out the children of a node whose border-box size may be unknown on
// either axis; answers the node's border-box size. With `place`, also writes
// the children's frames and recurses into them.
TextSize flex(LayoutNode& node, std::optional<float> width, std::optional<float> height, bool place) {
  // A clean node placed at the same size keeps its whole subtree. Frames are relative to the
  // parent, so a node that only moved needs no new layout inside. This relies on mark_layout_dirty
  // reaching each ancestor: a change deep in the tree would otherwise be cut off here.
  if (place && !node.dirty && node.placed && width && height && node.placed_width == *width &&
      node.placed_height == *height) {
    return {*width, *height};
  }
  if (place) {
    node.dirty = false;
    node.placed = true;
    node.placed_width = width.value_or(0);
    node.placed_height = height.value_or(0);
    node.placed_pass = current_pass;
  }
  const LayoutStyle& s = node.style;
  const bool row = is_row(s);
  const float pad_h = horizontal(s.padding) + horizontal(s.border);
  const float pad_v = vertical(s.padding) + vertical(s.border);
  std::optional<float> inner_w = width ? std::optional(std::max(0.0f, *width - pad_h)) : std::nullopt;
  std::optional<float> inner_h = height ? std::optional(std::max(0.0f, *height - pad_v)) : std::nullopt;

  if (node.measure && node.children.empty()) {
    // A leaf has no descendants, so bounds left from a time when it had children must go.
    if (place) node.descendant_bounds.reset();
    TextSize content = node.measure(inner_w);
    return {width.value_or(content.width + pad_h), height.value_or(content.height + pad_v)};
  }

  std::optional<float> inner_main = row ? inner_w : inner_h;
  std::optional<float> inner_cross = row ? inner_h : inner_w;
  // A scroll container's content is not bounded along its scroll axis.
  if (node.scrolls && node.scrolls_horizontally == row) inner_main.reset();

  std::vector<Item> items;
  std::vector<LayoutNode*> absolute;
  for (LayoutNode* child : node.children) {
    if (child->style.position == PositionType::Absolute) {
      absolute.push_back(child);
      continue;
    }
    Item item{child};
    const LayoutStyle& cs = child->style;
    item.margin_main = row ? horizontal(cs.margin) : vertical(cs.margin);
    float margin_cross = row ? vertical(cs.margin) : horizontal(cs.margin);
    std::optional<float> cross_avail =
        inner_cross ? std::optional(std::max(0.0f, *inner_cross - margin_cross)) : std::nullopt;
    // The base size comes from the basis, else from the set width or height, else from measuring
    // the content.
    std::optional<float> basis = cs.basis.resolve(inner_main);
    item.explicit_basis = basis.has_value();
    if (!basis) basis = (row ? cs.width : cs.height).resolve(inner_main);
    if (!basis) {
      Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
      // A stretched child is measured at the cross size it will get, since its main size can
      // depend on it, as the height of wrapped text depends on its width.
      bool stretched = align == Align::Stretch && (row ? cs.height : cs.width).is_auto();
      std::optional<float> cw = row ? std::nullopt : (stretched ? cross_avail : std::nullopt);
      std::optional<float> ch = row ? (stretched ? cross_avail : std::nullopt) : std::nullopt;
      TextSize content = measure(*child, cw, ch, inner_w, inner_h);
      // A column child that is wider than the column is measured again at the available width.
      // Text 300 wide in a column of 200 thus gets the height it has when wrapped at 200.
      if (!row && !stretched && cross_avail && child->measure && content.width > *cross_avail) {
        content = measure(*child, cross_avail, std::nullopt, inner_w, inner_h);
      }
      basis = main_of(content, row);
      // In a column the measured height can serve as the automatic minimum. In a row the measured
      // width is the natural one, not the narrowest, so floor_of works that out separately.
      if (!row) item.content = basis;
    }
    item.base = *basis;
    items.push_back(item);
  }

  auto gaps_of = [&](std::size_t n) { return n > 1 ? s.gap * static_cast<float>(n - 1) : 0.0f; };
  auto clamp_main = [&](LayoutNode& n, float v) {
    return row ? clamp_width(n.style, v, inner_w) : clamp_height(n.style, v, inner_h);
  };
  // A scroll container may become smaller than its content, and an explicit minimum replaces the
  // automatic one.
  auto has_floor = [&](const Item& item) {
    const LayoutNode& c = *item.node;
    return !c.scrolls && (row ? c.style.min_width : c.style.min_height).is_auto();
  };
  // The automatic minimum: the content's main size, capped by a set size and
  // the maximum.
  auto floor_of = [&](Item& item) {
    // Kept on the item because limit_main may ask again in each round of the free space
    // distribution, and the answer can take a walk through the subtree.
    if (item.floor) return *item.floor;
    LayoutNode& c = *item.node;
    const LayoutStyle& cs = c.style;
    float v;
    if (row) {
      v = min_content_width(c, inner_w);
    } else if (item.content) {
      v = *item.content;
    } else {
      Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
      std::optional<float> cw = cs.width.resolve(inner_w);
      if (!cw && align == Align::Stretch && inner_w) {
        cw = std::max(0.0f, *inner_w - horizontal(cs.margin));
      }
      // flex is called directly because measure would fill in the child's own set height, while
      // the height of the content is wanted here.
      v = flex(c, cw, std::nullopt, false).height;
    }
    // Content of 120 in a child with a set height of 80 gives a floor of 80, so the set size is
    // not pushed up by the content.
    if (auto set = (row ? cs.width : cs.height).resolve(inner_main)) v = std::min(v, *set);
    if (auto hi = (row ? cs.max_width : cs.max_height).resolve(inner_main)) v = std::min(v, *hi);
    item.floor = v;
    return v;
  };
  // Only an item that would end below its content needs its floor.
  auto limit_main = [&](Item& item, float v) {
    float limited = clamp_main(*item.node, v);
    // An explicit basis can lie below the content even before shrinking: a basis of 0 with a floor
    // of 40 starts at 40.
    if ((v < item.base || item.explicit_basis) && has_floor(item)) limited = std::max(limited, floor_of(item));
    return limited;
  };
  for (Item& item : items) item.main = limit_main(item, item.base);

  // Lines: one, unless the items wrap and the main size is known; then each
  // line takes items while they fit, and at least one.
  struct Line {
    // The items of a line are those from begin up to, but not including, end.
    std::size_t begin = 0;
    std::size_t end = 0;
    float main = 0;   // the items' main sizes, margins and gaps
    float cross = 0;  // the tallest item with its margins
  };
  const bool wrapping = s.flex_wrap && inner_main.has_value();
  std::vector<Line> lines;
  {
    Line line;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float size = items[i].main + items[i].margin_main;
      // With 100 available, a gap of 10 and three items of 40, the first two take 90 and the third
      // would reach 140, so it opens a new line. The index test lets an item larger than the whole
      // line stay on it alone.
      if (wrapping && i > line.begin && line.main + s.gap + size > *inner_main) {
        line.end = i;
        lines.push_back(line);
        line = Line{i, i, 0, 0};
      }
      line.main += (i > line.begin ? s.gap : 0.0f) + size;
    }
    line.end = items.size();
    // Pushed even when there are no items, so there is at least one line for the steps below.
    lines.push_back(line);
  }

  if (inner_main) {
    for (const Line& line : lines) {
      // Distribute free space, freezing items that hit a min or max, as flexbox does.
      for (int round = 0; round < 8; ++round) {
        float used = gaps_of(line.end - line.begin);
        for (std::size_t i = line.begin; i < line.end; ++i) {
          const Item& item = items[i];
          used += (item.frozen ? item.main : item.base) + item.margin_main;
        }
        float free = *inner_main - used;
        bool growing = free > 0;
        float total = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) {
          const Item& item = items[i];
          if (item.frozen) continue;
          // Shrinking is weighted by base size: items of 100 and 300 with equal shrink that are 40
          // too long give up 10 and 30.
          total += growing ? item.node->style.grow : item.node->style.shrink * item.base;
        }
        // When no unfrozen item can flex, the sizes stand as they are; this also keeps the
        // division below away from zero.
        if (total <= 0 || std::abs(free) < 1e-4f) break;
        bool clamped = false;
        for (std::size_t i = line.begin; i < line.end; ++i) {
          Item& item = items[i];
          if (item.frozen) continue;
          float share = growing ? item.node->style.grow : item.node->style.shrink * item.base;
          float target = item.base + free * share / total;
          float limited = limit_main(item, target);
          item.main = limited;
          if (std::abs(limited - target) > 1e-4f) {
            item.frozen = true;
            clamped = true;
          }
        }
        if (!clamped) break;
      }
    }
  }

  float content_main = 0;
  for (Line& line : lines) {
    // Summed afresh, because the distribution has changed the main sizes since the lines were
    // formed.
    line.main = gaps_of(line.end - line.begin);
    for (std::size_t i = line.begin; i < line.end; ++i) line.main += items[i].main + items[i].margin_main;
    content_main = std::max(content_main, line.main);
  }

  // Cross sizes. Items of wrapped lines are measured first and stretched to
  // their line once its size is known.
  for (Line& line : lines) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& item = items[i];
      LayoutNode& c = *item.node;
      const LayoutStyle& cs = c.style;
      float margin_cross = row ? vertical(cs.margin) : horizontal(cs.margin);
      Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
      const Dimension& cross_dim = row ? cs.height : cs.width;
      std::optional<float> fixed = cross_dim.resolve(inner_cross);
      float cross;
      if (fixed) {
        cross = *fixed;
      } else if (align == Align::Stretch && inner_cross && !wrapping) {
        // While wrapping, the container's cross size is shared by several lines, so a stretched
        // item is measured here and gets its line's size later.
        cross = std::max(0.0f, *inner_cross - margin_cross);
      } else {
        std::optional<float> cw = row ? std::optional(item.main) : std::nullopt;
        std::optional<float> ch = row ? std::nullopt : std::optional(item.main);
        // A child with its own measure function takes its natural width up to what the column
        // offers, and its height is then fixed at the main size already found.
        if (!row && inner_cross && c.measure) {
          TextSize natural = measure(c, std::nullopt, ch, inner_w, inner_h);
          cw = std::min(natural.width, std::max(0.0f, *inner_cross - margin_cross));
        }
        cross = cross_of(measure(c, cw, ch, inner_w, inner_h), row);
      }
      // Clamped before the line takes its maximum, so a limited item does not make its line too
      // tall.
      cross = row ? clamp_height(cs, cross, inner_h) : clamp_width(cs, cross, inner_w);
      item.cross = cross;
      line.cross = std::max(line.cross, cross + margin_cross);
    }
  }
  float content_cross = gaps_of(lines.size());
  for (const Line& line : lines) content_cross += line.cross;

  // An axis that was given is taken as it is. An open one wraps the content; its limits resolve
  // without a parent size here, and measure clamps again with one.
  float own_w = width.value_or(clamp_width(s, (row ? content_main : content_cross) + pad_h, std::nullopt));
  float own_h = height.value_or(clamp_height(s, (row ? content_cross : content_main) + pad_v, std::nullopt));
  // A sizing call ends here, before any frame or bounds are written, so it can be repeated under
  // other constraints without disturbing the placed layout.
  if (!place) return {own_w, own_h};
  node.content_size = {(row ? content_main : content_cross) + pad_h,
                       (row ? content_cross : content_main) + pad_v};

  const float box_main = std::max(0.0f, (row ? own_w - pad_h : own_h - pad_v));
  const float box_cross = std::max(0.0f, (row ? own_h - pad_v : own_w - pad_h));
  // A single line spans the whole box across.
  if (lines.size() == 1) lines.front().cross = box_cross;
  // Stretched children follow the final cross size when it was not known.
  if (!inner_cross || wrapping) {
    // The lines' cross sizes are settled by now, so stretched items can take them, less their
    // margins.
    for (const Line& line : lines) {
      for (std::size_t i = line.begin; i < line.end; ++i) {
        Item& item = items[i];
        const LayoutStyle& cs = item.node->style;
        Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
        if (align == Align::Stretch && (row ? cs.height : cs.width).is_auto()) {
          float margin_cross = row ? vertical(cs.margin) : horizontal(cs.margin);
          item.cross = std::max(0.0f, line.cross - margin_cross);
        }
      }
    }
  }

  const float start_main = row ? s.padding.left + s.border.left : s.padding.top + s.border.top;
  float line_cross_start = row ? s.padding.top + s.border.top : s.padding.left + s.border.left;
  for (const Line& line : lines) {
    float free = box_main - line.main;
    float lead = 0;
    float between = s.gap;
    const std::size_t n = line.end - line.begin;
    // When the items overflow, free is negative and they start at the leading edge whatever the
    // justification.
    if (free > 0) {
      // With 60 free and three items, SpaceBetween adds 30 to each gap, SpaceAround leads with 10
      // and adds 20, and SpaceEvenly leads with 15 and adds 15. SpaceBetween with one item acts
      // like Start.
      switch (s.justify) {
        case Justify::Start: break;
        case Justify::Center: lead = free / 2; break;
        case Justify::End: lead = free; break;
        case Justify::SpaceBetween: if (n > 1) between += free / static_cast<float>(n - 1); break;
        case Justify::SpaceAround:
          lead = free / static_cast<float>(2 * n);
          between += free / static_cast<float>(n);
          break;
        case Justify::SpaceEvenly:
          lead = free / static_cast<float>(n + 1);
          between += free / static_cast<float>(n + 1);
          break;
      }
    }
    float cursor = start_main + lead;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      Item& item = items[i];
      LayoutNode& c = *item.node;
      const LayoutStyle& cs = c.style;
      float m_lead_main = row ? cs.margin.left : cs.margin.top;
      float m_lead_cross = row ? cs.margin.top : cs.margin.left;
      float margin_cross = row ? vertical(cs.margin) : horizontal(cs.margin);
      Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
      float offset = 0;
      // Negative for an item larger than its line; centring then lets it stick out equally on both
      // sides.
      float room = line.cross - item.cross - margin_cross;
      if (align == Align::Center) offset = room / 2;
      if (align == Align::End) offset = room;
      float main_pos = cursor + m_lead_main;
      float cross_pos = line_cross_start + m_lead_cross + offset;
      TextSize size = make_size(item.main, item.cross, row);
      c.frame = row ? Rect{main_pos, cross_pos, size.width, size.height}
                    : Rect{cross_pos, main_pos, size.width, size.height};
      // The child receives its final size on both axes, which is what allows the early return at
      // the top of flex.
      flex(c, size.width, size.height, true);
      cursor += item.main + item.margin_main + between;
    }
    line_cross_start += line.cross + s.gap;
  }

  // Absolute children sit in the padding box, by their insets.
  const float pad_left = s.border.left;
  const float pad_top = s.border.top;
  // Only the border is taken off, so insets count from its inner edge and ignore the padding.
  const float pad_w = own_w - horizontal(s.border);
  const float pad_h_box = own_h - vertical(s.border);
  for (LayoutNode* c : absolute) {
    const LayoutStyle& cs = c->style;
    std::optional<float> w = cs.width.resolve(pad_w);
    std::optional<float> h = cs.height.resolve(pad_h_box);
    // Opposite insets define a missing size: in a box 200 wide, left 10 and right 30 without
    // margins give 160. Insets that overlap give a negative size, which the clamp below turns into
    // 0 or the minimum.
    if (!w && cs.left && cs.right) w = pad_w - *cs.left - *cs.right - horizontal(cs.margin);
    if (!h && cs.top && cs.bottom) h = pad_h_box - *cs.top - *cs.bottom - vertical(cs.margin);
    TextSize natural = measure(*c, w, h, pad_w, pad_h_box);
    float fw = clamp_width(cs, w.value_or(natural.width), pad_w);
    float fh = clamp_height(cs, h.value_or(natural.height), pad_h_box);
    // Left wins when both insets are set. Right needs the clamped width to count back from the far
    // edge, and with neither the child sits at the content's start.
    float x = cs.left ? pad_left + *cs.left + cs.margin.left
              : cs.right ? pad_left + pad_w - *cs.right - cs.margin.right - fw
                         : s.padding.left + pad_left + cs.margin.left;
    float y = cs.top ? pad_top + *cs.top + cs.margin.top
              : cs.bottom ? pad_top + pad_h_box - *cs.bottom - cs.margin.bottom - fh
                          : s.padding.top + pad_top + cs.margin.top;
    c->frame = {x, y, fw, fh};
    flex(*c, fw, fh, true);
  }

  // Where the subtree reaches past the node's own box: hit testing descends
  // through that area. A scroll container clips what it holds.
  std::optional<Rect> bounds;
  // Starting from the node's own box makes the bounds a union with it: a child sticking out 5 to
  // the left of a box of 100 by 50 gives x -5 and width 105.
  float min_x = 0, min_y = 0, max_x = own_w, max_y = own_h;
  for (LayoutNode* c : node.children) {
    Rect r = c->frame;
    // A child's bounds already include its own box, so they replace its frame here once shifted
    // into this node's coordinates. The children must therefore be placed before this loop.
    if (c->descendant_bounds && !c->scrolls) {
      const Rect& d = *c->descendant_bounds;
      r = Rect{c->frame.x + d.x, c->frame.y + d.y, d.width, d.height};
    }
    min_x = std::min(min_x, r.x);
    min_y = std::min(min_y, r.y);
    max_x = std::max(max_x, r.x + r.width);
    max_y = std::max(max_y, r.y + r.height);
  }
  if (min_x < 0 || min_y < 0 || max_x > own_w || max_y > own_h) {
    bounds = Rect{min_x, min_y, max_x - min_x, max_y - min_y};
  }
  node.descendant_bounds = bounds;
  if (node.scrolls) {
    node.content_size = {std::max(max_x + s.padding.right + s.border.right - min_x, own_w),
                         std::max(max_y + s.padding.bottom + s.border.bottom - min_y, own_h)};
  }
  return {own_w, own_h};
}

TextSize measure(LayoutNode& node, std::optional<float> width, std::optional<float> height,
                 std::optional<float> parent_width, std::optional<float> parent_height) {
  const LayoutStyle& s = node.style;
  if (!width) width = s.width.resolve(parent_width);
  if (!height) height = s.height.resolve(parent_height);
  // Clamping before the lookup lets requests that end at the same size share an entry: under a
  // maximum of 300, widths of 400 and 500 are both stored as 300.
  if (width) width = clamp_width(s, *width, parent_width);
  if (height) height = clamp_height(s, *height, parent_height);
  for (const auto& entry : node.cache) {
    // The parent sizes belong to the key because the limits applied to the result resolve against
    // them.
    if (entry.width == width && entry.height == height && entry.parent_width == parent_width &&
        entry.parent_height == parent_height) {
      return entry.size;
    }
  }
  TextSize size = flex(node, width, height, false);
  size.width = clamp_width(s, size.width, parent_width);
  size.height = clamp_height(s, size.height, parent_height);
  // A node is asked under a few constraints at most; keep the latest.
  constexpr std::size_t kKept = 8;
  // Entries are in the order they were added, so the first is the oldest, however recently it was
  // used.
  if (node.cache.size() == kKept) node.cache.erase(node.cache.begin());
  node.cache.push_back({width, height, parent_width, parent_height, size});
  return size;
}

}  // namespace

void mark_layout_dirty(LayoutNode& node) {
  // The walk goes on past ancestors that are already dirty: sizing calls refill a node's cache
  // without clearing its dirty flag, so a dirty ancestor can still hold outdated sizes.
  for (LayoutNode* at = &node; at; at = at->parent) {
    at->cache.clear();
    at->dirty = true;
  }
}

unsigned current_layout_pass() { return current_pass; }

// The root takes the given size as it is, without consulting its own width, height or limits. If
// nothing is dirty and the size is unchanged, flex returns at once.
void compute_layout(LayoutNode& root, float width, float height) {
  ++current_pass;
  root.frame = {0, 0, width, height};
  flex(root, width, height, true);
}

}  // namespace vyx
