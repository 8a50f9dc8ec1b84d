#pragma once
// The views of one surface by node id, and the tree edits the applier makes
// through them. Every edit ends with the parent's allocation queued.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "vyx/protocol/layout_animation.hpp"
#include "vyx/protocol/view.hpp"

typedef struct _VyxView VyxView;
typedef struct _GtkWidget GtkWidget;

namespace vyx::host {

class Surface;
using ViewPtr = corvanta::glib::ObjectPtr<VyxView>;

// A new strong reference of `view`.
ViewPtr ref_view(VyxView* view);

// Flat: a view is found by indexing with its id, no hashing, and the views
// of neighbouring ids sit side by side, as the rows of a list do. Ids are
// counted up and never reused, so the table is cut in pages of 256 views,
// grouped 256 to a block; a page or block exists only while it holds a view,
// and the directory of blocks loses its empty tail. Every 32-bit id is paged:
// the directory stays under 512 KiB even when ids reach the top of the range.
class ViewRegistry {
 public:
  ViewRegistry();
  ~ViewRegistry();
  ViewRegistry(ViewRegistry&&) noexcept;
  ViewRegistry& operator=(ViewRegistry&&) noexcept;

  // The registered view, without logging a miss.
  VyxView* find(uint32_t id) const {
    const uint32_t block = id >> (2 * kLevelBits);
    if (block >= blocks_.size()) return nullptr;
    const Block* b = blocks_[block].get();
    const Page* p = b ? b->pages[(id >> kLevelBits) & kLevelMask].get() : nullptr;
    return p ? p->views[id & kLevelMask].get() : nullptr;
  }
  // Answers the view registered before under `id`, if any.
  ViewPtr add(uint32_t id, ViewPtr view);
  ViewPtr take(uint32_t id);
  std::size_t size() const { return size_; }
  // Takes every view out, in id order; the table keeps nothing.
  std::vector<std::pair<uint32_t, ViewPtr>> take_all();
  // Every registered view, in id order.
  std::vector<std::pair<uint32_t, VyxView*>> views() const;

 private:
  static constexpr uint32_t kLevelBits = 8;
  static constexpr uint32_t kLevelMask = (1u << kLevelBits) - 1;
  struct Page {
    std::array<ViewPtr, 1u << kLevelBits> views;
    uint32_t count = 0;
  };
  struct Block {
    std::array<std::unique_ptr<Page>, 1u << kLevelBits> pages;
    uint32_t count = 0;
  };
  // Calls fn(id, slot) for every registered view, in id order.
  template <typename Fn>
  void each(Fn&& fn) const;

  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t size_ = 0;
};

// What the applier keeps per surface.
struct ApplierState {
  explicit ApplierState(VyxView* root);
  ViewRegistry registry;
  ViewPtr root;
  std::optional<LayoutAnimationConfig> pending_layout_animation;
  uint8_t host_flag = 0;
  // 0 follows the desktop, 1 forces the reported flag off, 2 on.
  uint8_t display_override = 0;
  // Accessible roles (GtkAccessibleRole values) of the views the batch being
  // applied creates, by node id.
  std::unordered_map<uint32_t, int> pending_roles;
};

// A new view of the id and kind for the surface, not focusable (the host
// moves focus itself).
ViewPtr create_view(uint32_t id, ViewKind kind, const std::shared_ptr<Surface>& surface);

// The registered view; a miss is logged at debug level.
VyxView* mounted_view(const ViewRegistry& registry, uint32_t id);
inline VyxView* find_view(const ViewRegistry& registry, uint32_t id) { return registry.find(id); }

// The before view when it is a child of `parent`, else null.
VyxView* sibling_if_child(VyxView* before, VyxView* parent);

// Inserts `child` into `parent` before `before` (appends without one),
// moving it out of another parent first.
void insert_child(VyxView* parent, VyxView* child, VyxView* before);

// Takes a view out of the tree after RemoveChild or DeleteView.
void detach_view(VyxView* view);

// Moves the sticky children of a scroll container to the end of its
// children, in their current relative order; nothing moves when they
// already end it.
void keep_sticky_children_last(VyxView* container);

// Adds a foreign widget to the host view at `rect`, or moves it there when
// the view hosts it already.
void attach_child_widget(VyxView* host, GtkWidget* widget, const Rect& rect);
// Removes a foreign widget from the host view.
void unparent_view(VyxView* host, GtkWidget* widget);

// Makes the root's allocation report the root size to the surface.
void attach_surface_root(VyxView* root, const std::shared_ptr<Surface>& surface);

// Unparents and forgets every view; the root stays registered as node 1.
void clear_view_registry(ApplierState& state);

}  // namespace vyx::host
