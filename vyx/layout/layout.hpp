#pragma once
// Flexbox layout over a tree of layout nodes: direction, grow, shrink and
// basis, padding, border, margin, gap, alignment and justification, min and
// max sizes, absolute children, and leaves measured by a callback (text).
//
// As in CSS, a flex item that does not scroll has an automatic minimum size
// along its parent's main axis: it never shrinks (nor is grown from a small
// basis) below its content. In a column that is the content's height at the
// item's width; in a row the narrowest width of its content, where text that
// wraps or is cut counts nothing and other text its natural width. A minimum
// set on the item (min_width, min_height, 0 included) replaces it; a width
// or height set on the item caps it. Scroll containers shrink freely. In a
// row, keep_width gives an item whose content is cut a minimum of its own:
// its natural width up to that much.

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
  // A leaf whose content neither wraps nor is cut: its natural width is also
  // the narrowest it can be.
  bool content_keeps_width = false;
  // A scroll container lays its children out unbounded along its axis.
  bool scrolls = false;
  bool scrolls_horizontally = false;

  // Results: the frame relative to the parent's border box, the extent of
  // the children (scroll content), and the children's union when it leaves
  // the node's own bounds.
  Rect frame;
  TextSize content_size;
  std::optional<Rect> descendant_bounds;

  // Measurements by constraints, kept across passes until the node or
  // something below it changes (mark_layout_dirty clears them up the tree).
  struct CacheEntry {
    std::optional<float> width;
    std::optional<float> height;
    std::optional<float> parent_width;
    std::optional<float> parent_height;
    TextSize size;
  };
  std::vector<CacheEntry> cache;
  LayoutNode* parent = nullptr;
  // Placement: a clean node placed at the same size keeps its children's
  // frames, so the pass skips its subtree.
  bool dirty = true;
  bool placed = false;
  float placed_width = 0;
  float placed_height = 0;
  unsigned placed_pass = 0;  // the pass that last placed its children
};

// Something that decides the node's size or its children's frames changed:
// the node and its ancestors are laid out again at the next pass.
void mark_layout_dirty(LayoutNode& node);

// The number of the last pass on this thread; each compute_layout adds one.
unsigned current_layout_pass();

// Lays the tree out in a `width` x `height` box; the root's frame is that box.
// Only dirty subtrees, and nodes whose size changed, are placed again.
void compute_layout(LayoutNode& root, float width, float height);

}  // namespace vyx
