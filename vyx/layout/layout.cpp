#include "vyx/layout/layout.hpp"

#include <algorithm>
#include <cmath>

namespace vyx {

namespace {

thread_local unsigned current_pass = 0;

bool is_row(const LayoutStyle& s) { return s.direction == FlexDirection::Row; }

float main_of(TextSize s, bool row) { return row ? s.width : s.height; }
float cross_of(TextSize s, bool row) { return row ? s.height : s.width; }
TextSize make_size(float main, float cross, bool row) {
  return row ? TextSize{main, cross} : TextSize{cross, main};
}

float horizontal(const EdgeInsets& e) { return e.left + e.right; }
float vertical(const EdgeInsets& e) { return e.top + e.bottom; }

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

struct FlexItem {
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

// Lines: one, unless the items wrap and the main size is known; then each
// line takes items while they fit, and at least one.
struct FlexLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  float main = 0;   // the items' main sizes, margins and gaps
  float cross = 0;  // the tallest item with its margins
};

TextSize measure(LayoutNode& node, std::optional<float> width, std::optional<float> height,
                 std::optional<float> parent_width, std::optional<float> parent_height);
TextSize flex(LayoutNode& node, std::optional<float> width, std::optional<float> height, bool place);

// The narrowest border-box width the node's content allows (see the header).
float min_content_width(LayoutNode& node, std::optional<float> parent_width) {
  const LayoutStyle& s = node.style;
  if (!s.keep_width.is_auto()) {
    const std::optional<float> keep = s.keep_width.resolve(parent_width);
    if (!keep) return 0.0f;
    return std::min(measure(node, std::nullopt, std::nullopt, parent_width, std::nullopt).width, *keep);
  }
  const float pad = horizontal(s.padding) + horizontal(s.border);
  if (node.measure && node.children.empty()) {
    return pad + (node.content_keeps_width ? node.measure(std::nullopt).width : 0.0f);
  }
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
    float w = clamp_width(c->style, fixed ? *fixed : min_content_width(*c, inner), inner) + horizontal(c->style.margin);
    sum += w;
    widest = std::max(widest, w);
    ++count;
  }
  const float gaps = count > 1 ? s.gap * static_cast<float>(count - 1) : 0.0f;
  return pad + (row && !s.flex_wrap ? sum + gaps : widest);
}

// One container's children laid out along its axis: their flex base sizes,
// the lines they wrap into, the free space each line shares out, their
// cross sizes, and with placement their frames.
class FlexPass {
 public:
  FlexPass(LayoutNode& node, std::optional<float> width, std::optional<float> height)
      : node_(node),
        s_(node.style),
        row_(is_row(s_)),
        pad_h_(horizontal(s_.padding) + horizontal(s_.border)),
        pad_v_(vertical(s_.padding) + vertical(s_.border)),
        inner_w_(width ? std::optional(std::max(0.0f, *width - pad_h_)) : std::nullopt),
        inner_h_(height ? std::optional(std::max(0.0f, *height - pad_v_)) : std::nullopt),
        inner_main_(row_ ? inner_w_ : inner_h_),
        inner_cross_(row_ ? inner_h_ : inner_w_) {
    // A scroll container's content is not bounded along its scroll axis.
    if (node.scrolls && node.scrolls_horizontally == row_) inner_main_.reset();
    wrapping_ = s_.flex_wrap && inner_main_.has_value();
  }

  // Sizes the children; answers the container's border-box size.
  TextSize box_size(std::optional<float> width, std::optional<float> height);
  // Writes the frames of the children of a container of this size, and lays
  // each of them out inside its frame.
  void place(float own_w, float own_h);

 private:
  Align align_of(const LayoutStyle& cs) const { return cs.align_self == Align::Auto ? s_.align_items : cs.align_self; }
  float margin_cross_of(const LayoutStyle& cs) const { return row_ ? vertical(cs.margin) : horizontal(cs.margin); }
  float gaps_of(std::size_t n) const { return n > 1 ? s_.gap * static_cast<float>(n - 1) : 0.0f; }
  float clamp_main(LayoutNode& n, float v) const {
    return row_ ? clamp_width(n.style, v, inner_w_) : clamp_height(n.style, v, inner_h_);
  }
  bool has_floor(const FlexItem& item) const {
    const LayoutNode& c = *item.node;
    return !c.scrolls && (row_ ? c.style.min_width : c.style.min_height).is_auto();
  }
  float floor_of(FlexItem& item) const;
  // Only an item that would end below its content needs its floor.
  float limit_main(FlexItem& item, float v) const {
    float limited = clamp_main(*item.node, v);
    if ((v < item.base || item.explicit_basis) && has_floor(item)) limited = std::max(limited, floor_of(item));
    return limited;
  }

  void collect_items();
  void break_lines();
  void distribute_free_space(const FlexLine& line);
  float measure_line_mains();
  float size_cross_axis();
  void stretch_to_lines();
  void place_line(const FlexLine& line, float box_main, float line_cross_start);
  void place_absolute(float own_w, float own_h);

  LayoutNode& node_;
  const LayoutStyle& s_;
  const bool row_;
  const float pad_h_;
  const float pad_v_;
  const std::optional<float> inner_w_;
  const std::optional<float> inner_h_;
  std::optional<float> inner_main_;
  const std::optional<float> inner_cross_;
  bool wrapping_ = false;
  std::vector<FlexItem> items_;
  std::vector<LayoutNode*> absolute_;
  std::vector<FlexLine> lines_;
  float content_main_ = 0;
  float content_cross_ = 0;
};

// The flex base size of each item that takes part in the flow: its basis,
// else its size along the axis, else its content's; absolute children wait
// for the placement.
void FlexPass::collect_items() {
  for (LayoutNode* child : node_.children) {
    if (child->style.position == PositionType::Absolute) {
      absolute_.push_back(child);
      continue;
    }
    FlexItem item{child};
    const LayoutStyle& cs = child->style;
    item.margin_main = row_ ? horizontal(cs.margin) : vertical(cs.margin);
    float margin_cross = margin_cross_of(cs);
    std::optional<float> cross_avail =
        inner_cross_ ? std::optional(std::max(0.0f, *inner_cross_ - margin_cross)) : std::nullopt;
    std::optional<float> basis = cs.basis.resolve(inner_main_);
    item.explicit_basis = basis.has_value();
    if (!basis) basis = (row_ ? cs.width : cs.height).resolve(inner_main_);
    if (!basis) {
      Align align = align_of(cs);
      bool stretched = align == Align::Stretch && (row_ ? cs.height : cs.width).is_auto();
      std::optional<float> cw = row_ ? std::nullopt : (stretched ? cross_avail : std::nullopt);
      std::optional<float> ch = row_ ? (stretched ? cross_avail : std::nullopt) : std::nullopt;
      TextSize content = measure(*child, cw, ch, inner_w_, inner_h_);
      if (!row_ && !stretched && cross_avail && child->measure && content.width > *cross_avail) {
        content = measure(*child, cross_avail, std::nullopt, inner_w_, inner_h_);
      }
      basis = main_of(content, row_);
      if (!row_) item.content = basis;
    }
    item.base = *basis;
    items_.push_back(item);
  }
  for (FlexItem& item : items_) item.main = limit_main(item, item.base);
}

// The automatic minimum: the content's main size, capped by a set size and
// the maximum.
float FlexPass::floor_of(FlexItem& item) const {
  if (item.floor) return *item.floor;
  LayoutNode& c = *item.node;
  const LayoutStyle& cs = c.style;
  float v;
  if (row_) {
    v = min_content_width(c, inner_w_);
  } else if (item.content) {
    v = *item.content;
  } else {
    Align align = align_of(cs);
    std::optional<float> cw = cs.width.resolve(inner_w_);
    if (!cw && align == Align::Stretch && inner_w_) {
      cw = std::max(0.0f, *inner_w_ - horizontal(cs.margin));
    }
    v = flex(c, cw, std::nullopt, false).height;
  }
  if (auto set = (row_ ? cs.width : cs.height).resolve(inner_main_)) v = std::min(v, *set);
  if (auto hi = (row_ ? cs.max_width : cs.max_height).resolve(inner_main_)) v = std::min(v, *hi);
  item.floor = v;
  return v;
}

void FlexPass::break_lines() {
  FlexLine line;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const float size = items_[i].main + items_[i].margin_main;
    if (wrapping_ && i > line.begin && line.main + s_.gap + size > *inner_main_) {
      line.end = i;
      lines_.push_back(line);
      line = FlexLine{i, i, 0, 0};
    }
    line.main += (i > line.begin ? s_.gap : 0.0f) + size;
  }
  line.end = items_.size();
  lines_.push_back(line);
}

// Grows or shrinks the line's items to fill the main size, freezing items
// that hit a min or max, as flexbox does.
void FlexPass::distribute_free_space(const FlexLine& line) {
  for (int round = 0; round < 8; ++round) {
    float used = gaps_of(line.end - line.begin);
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& item = items_[i];
      used += (item.frozen ? item.main : item.base) + item.margin_main;
    }
    float free = *inner_main_ - used;
    bool growing = free > 0;
    float total = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& item = items_[i];
      if (item.frozen) continue;
      total += growing ? item.node->style.grow : item.node->style.shrink * item.base;
    }
    if (total <= 0 || std::abs(free) < 1e-4f) break;
    bool clamped = false;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items_[i];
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

// Each line's main extent; answers the longest.
float FlexPass::measure_line_mains() {
  float content_main = 0;
  for (FlexLine& line : lines_) {
    line.main = gaps_of(line.end - line.begin);
    for (std::size_t i = line.begin; i < line.end; ++i) line.main += items_[i].main + items_[i].margin_main;
    content_main = std::max(content_main, line.main);
  }
  return content_main;
}

// Cross sizes; answers the lines' extent across. Items of wrapped lines are
// measured first and stretched to their line once its size is known.
float FlexPass::size_cross_axis() {
  for (FlexLine& line : lines_) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items_[i];
      LayoutNode& c = *item.node;
      const LayoutStyle& cs = c.style;
      float margin_cross = margin_cross_of(cs);
      Align align = align_of(cs);
      const Dimension& cross_dim = row_ ? cs.height : cs.width;
      std::optional<float> fixed = cross_dim.resolve(inner_cross_);
      float cross;
      if (fixed) {
        cross = *fixed;
      } else if (align == Align::Stretch && inner_cross_ && !wrapping_) {
        cross = std::max(0.0f, *inner_cross_ - margin_cross);
      } else {
        std::optional<float> cw = row_ ? std::optional(item.main) : std::nullopt;
        std::optional<float> ch = row_ ? std::nullopt : std::optional(item.main);
        if (!row_ && inner_cross_ && c.measure) {
          TextSize natural = measure(c, std::nullopt, ch, inner_w_, inner_h_);
          cw = std::min(natural.width, std::max(0.0f, *inner_cross_ - margin_cross));
        }
        cross = cross_of(measure(c, cw, ch, inner_w_, inner_h_), row_);
      }
      cross = row_ ? clamp_height(cs, cross, inner_h_) : clamp_width(cs, cross, inner_w_);
      item.cross = cross;
      line.cross = std::max(line.cross, cross + margin_cross);
    }
  }
  float content_cross = gaps_of(lines_.size());
  for (const FlexLine& line : lines_) content_cross += line.cross;
  return content_cross;
}

TextSize FlexPass::box_size(std::optional<float> width, std::optional<float> height) {
  collect_items();
  break_lines();
  if (inner_main_) {
    for (const FlexLine& line : lines_) distribute_free_space(line);
  }
  content_main_ = measure_line_mains();
  content_cross_ = size_cross_axis();
  float own_w = width.value_or(clamp_width(s_, (row_ ? content_main_ : content_cross_) + pad_h_, std::nullopt));
  float own_h = height.value_or(clamp_height(s_, (row_ ? content_cross_ : content_main_) + pad_v_, std::nullopt));
  return {own_w, own_h};
}

// Stretched children follow the final cross size when it was not known.
void FlexPass::stretch_to_lines() {
  for (const FlexLine& line : lines_) {
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items_[i];
      const LayoutStyle& cs = item.node->style;
      Align align = align_of(cs);
      if (align == Align::Stretch && (row_ ? cs.height : cs.width).is_auto()) {
        float margin_cross = margin_cross_of(cs);
        item.cross = std::max(0.0f, line.cross - margin_cross);
      }
    }
  }
}

// Justifies the line's items along the main axis, aligns each in the line
// across, and lays it out in its frame.
void FlexPass::place_line(const FlexLine& line, float box_main, float line_cross_start) {
  // Read once: each child's layout below is a call the compiler cannot see
  // through, after which it would read the pass's fields again.
  const bool row = row_;
  const LayoutStyle& s = s_;
  FlexItem* const items = items_.data();
  const float start_main = row ? s.padding.left + s.border.left : s.padding.top + s.border.top;
  float free = box_main - line.main;
  float lead = 0;
  float between = s.gap;
  const std::size_t n = line.end - line.begin;
  if (free > 0) {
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
    FlexItem& item = items[i];
    LayoutNode& c = *item.node;
    const LayoutStyle& cs = c.style;
    float m_lead_main = row ? cs.margin.left : cs.margin.top;
    float m_lead_cross = row ? cs.margin.top : cs.margin.left;
    float margin_cross = row ? vertical(cs.margin) : horizontal(cs.margin);
    Align align = cs.align_self == Align::Auto ? s.align_items : cs.align_self;
    float offset = 0;
    float room = line.cross - item.cross - margin_cross;
    if (align == Align::Center) offset = room / 2;
    if (align == Align::End) offset = room;
    float main_pos = cursor + m_lead_main;
    float cross_pos = line_cross_start + m_lead_cross + offset;
    TextSize size = make_size(item.main, item.cross, row);
    c.frame = row ? Rect{main_pos, cross_pos, size.width, size.height}
                  : Rect{cross_pos, main_pos, size.width, size.height};
    flex(c, size.width, size.height, true);
    cursor += item.main + item.margin_main + between;
  }
}

// Absolute children sit in the padding box, by their insets.
void FlexPass::place_absolute(float own_w, float own_h) {
  const float pad_left = s_.border.left;
  const float pad_top = s_.border.top;
  const float pad_w = own_w - horizontal(s_.border);
  const float pad_h_box = own_h - vertical(s_.border);
  for (LayoutNode* c : absolute_) {
    const LayoutStyle& cs = c->style;
    std::optional<float> w = cs.width.resolve(pad_w);
    std::optional<float> h = cs.height.resolve(pad_h_box);
    if (!w && cs.left && cs.right) w = pad_w - *cs.left - *cs.right - horizontal(cs.margin);
    if (!h && cs.top && cs.bottom) h = pad_h_box - *cs.top - *cs.bottom - vertical(cs.margin);
    TextSize natural = measure(*c, w, h, pad_w, pad_h_box);
    float fw = clamp_width(cs, w.value_or(natural.width), pad_w);
    float fh = clamp_height(cs, h.value_or(natural.height), pad_h_box);
    float x = cs.left ? pad_left + *cs.left + cs.margin.left
              : cs.right ? pad_left + pad_w - *cs.right - cs.margin.right - fw
                         : s_.padding.left + pad_left + cs.margin.left;
    float y = cs.top ? pad_top + *cs.top + cs.margin.top
              : cs.bottom ? pad_top + pad_h_box - *cs.bottom - cs.margin.bottom - fh
                          : s_.padding.top + pad_top + cs.margin.top;
    c->frame = {x, y, fw, fh};
    flex(*c, fw, fh, true);
  }
}

void FlexPass::place(float own_w, float own_h) {
  node_.content_size = {(row_ ? content_main_ : content_cross_) + pad_h_,
                        (row_ ? content_cross_ : content_main_) + pad_v_};
  const float box_main = std::max(0.0f, (row_ ? own_w - pad_h_ : own_h - pad_v_));
  const float box_cross = std::max(0.0f, (row_ ? own_h - pad_v_ : own_w - pad_h_));
  // A single line spans the whole box across.
  if (lines_.size() == 1) lines_.front().cross = box_cross;
  if (!inner_cross_ || wrapping_) stretch_to_lines();
  float line_cross_start = row_ ? s_.padding.top + s_.border.top : s_.padding.left + s_.border.left;
  for (const FlexLine& line : lines_) {
    place_line(line, box_main, line_cross_start);
    line_cross_start += line.cross + s_.gap;
  }
  place_absolute(own_w, own_h);
}

// Where the subtree reaches past the node's own box: hit testing descends
// through that area. A scroll container clips what it holds, and its
// content size covers all of it.
void record_descendant_bounds(LayoutNode& node, float own_w, float own_h) {
  const LayoutStyle& s = node.style;
  std::optional<Rect> bounds;
  float min_x = 0, min_y = 0, max_x = own_w, max_y = own_h;
  for (LayoutNode* c : node.children) {
    Rect r = c->frame;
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
}

// Lays out the children of a node whose border-box size may be unknown on
// either axis; answers the node's border-box size. With `place`, also writes
// the children's frames and recurses into them.
TextSize flex(LayoutNode& node, std::optional<float> width, std::optional<float> height, bool place) {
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
  if (node.measure && node.children.empty()) {
    const LayoutStyle& s = node.style;
    const float pad_h = horizontal(s.padding) + horizontal(s.border);
    const float pad_v = vertical(s.padding) + vertical(s.border);
    std::optional<float> inner_w = width ? std::optional(std::max(0.0f, *width - pad_h)) : std::nullopt;
    if (place) node.descendant_bounds.reset();
    TextSize content = node.measure(inner_w);
    return {width.value_or(content.width + pad_h), height.value_or(content.height + pad_v)};
  }
  FlexPass pass(node, width, height);
  const TextSize own = pass.box_size(width, height);
  if (!place) return own;
  pass.place(own.width, own.height);
  record_descendant_bounds(node, own.width, own.height);
  return own;
}

TextSize measure(LayoutNode& node, std::optional<float> width, std::optional<float> height,
                 std::optional<float> parent_width, std::optional<float> parent_height) {
  const LayoutStyle& s = node.style;
  if (!width) width = s.width.resolve(parent_width);
  if (!height) height = s.height.resolve(parent_height);
  if (width) width = clamp_width(s, *width, parent_width);
  if (height) height = clamp_height(s, *height, parent_height);
  for (const auto& entry : node.cache) {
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
  if (node.cache.size() == kKept) node.cache.erase(node.cache.begin());
  node.cache.push_back({width, height, parent_width, parent_height, size});
  return size;
}

}  // namespace

void mark_layout_dirty(LayoutNode& node) {
  for (LayoutNode* at = &node; at; at = at->parent) {
    at->cache.clear();
    at->dirty = true;
  }
}

unsigned current_layout_pass() { return current_pass; }

void compute_layout(LayoutNode& root, float width, float height) {
  ++current_pass;
  root.frame = {0, 0, width, height};
  flex(root, width, height, true);
}

}  // namespace vyx
