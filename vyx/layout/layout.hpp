#pragma once
// Flexbox layout over a tree of layout nodes: direction, grow, shrink and
// basis, padding, border, margin, gap, alignment and justification, min and
// max sizes, absolute children, and leaves measured by a callback (text).

#include <functional>
#include <optional>
#include <vector>

#include "vyx/protocol/text_service.hpp"
#include "vyx/protocol/view.hpp"
#include "vyx/style/layout_style.hpp"

namespace vyx {

struct LayoutNode {
  LayoutStyle style;
  std::vector<LayoutNode*> children;
  // Leaves with content (text): the size for a width (absent: unconstrained).
  std::function<TextSize(std::optional<float> width)> measure;
  // A scroll container lays its children out unbounded along its axis.
  bool scrolls = false;
  bool scrolls_horizontally = false;

  // Results: the frame relative to the parent's border box, the extent of
  // the children (scroll content), and the children's union when it leaves
  // the node's own bounds.
  Rect frame;
  TextSize content_size;
  std::optional<Rect> descendant_bounds;

  // A measurement cache, valid for one layout pass.
  struct CacheEntry {
    std::optional<float> width;
    std::optional<float> height;
    TextSize size;
  };
  std::vector<CacheEntry> cache;
  unsigned pass = 0;
};

// Lays the tree out in a `width` x `height` box; the root's frame is that box.
void compute_layout(LayoutNode& root, float width, float height);

}  // namespace vyx
