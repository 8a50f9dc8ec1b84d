#pragma once
// Files dragged in from other applications, dropped on views that have an
// onFileDrop handler. One drop target serves a whole surface and exists only
// while some view of it wants drops; the view under the pointer that would
// take the files gets onFileDragEnter and onFileDragLeave. GTK thread only.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

typedef struct _VyxView VyxView;
typedef struct _GValue GValue;

namespace vyx::host {

class Surface;

// The node ids of the views that want drops. A set rather than a table
// indexed by node id, so a large id costs no more than a small one.
class DropInterest {
 public:
  enum class Change : uint8_t { None, First, Last, Other };
  // Records the node's wish; First when the set became non-empty, Last
  // when it became empty.
  Change set(uint32_t node, bool wants);
  size_t count() const { return nodes_.size(); }
  bool contains(uint32_t node) const { return nodes_.contains(node); }

 private:
  std::set<uint32_t> nodes_;
};

// After every event-mask update of a view, and with false for a destroyed one.
void install_file_drop(Surface& surface, uint32_t node, bool wants);
// Makes the view (or none) the drag-over view, with the leave and enter
// events its mask asks for.
void set_drag_over_view(Surface& surface, VyxView* view);
// Delivers a drop of local paths at a root point; false when refused.
bool drop_target_at(Surface& surface, const std::vector<std::string>& paths, float x, float y);
// The drop target's handlers: hovering answers whether a drop is possible
// there, a drop value that is no file list is refused.
bool file_drag_hover(Surface& surface, float x, float y);
void file_drag_leave(Surface& surface);
bool file_drop_value(Surface& surface, const GValue* value, float x, float y);
// Removes the drop target and clears the drag-over view and the interest.
void teardown_file_drop(Surface& surface);

// For tests: whether the surface has its drop target, and how many views want drops.
bool has_file_drop_target(const Surface& surface);
size_t file_drop_interest_count(const Surface& surface);

}  // namespace vyx::host
