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
// counted up and never reused, so the table is cut in pages that exist
// only while they hold a view; ids beyond what pages cover (which the
// framework never reaches in practice) go to a map.
class ViewRegistry {
 public:
  ViewRegistry();
  ~ViewRegistry();
  ViewRegistry(ViewRegistry&&) noexcept;
  ViewRegistry& operator=(ViewRegistry&&) noexcept;

  // The registered view, without logging a miss.
  VyxView* find(uint32_t id) const {
    const uint32_t page = id >> kPageBits;
    if (page < pages_.size()) {
      const Page* p = pages_[page].get();
      return p ? p->views[id & kPageMask].get() : nullptr;
    }
    return page < kMaxPages ? nullptr : find_beyond(id);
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
  static constexpr uint32_t kPageBits = 8;
  static constexpr uint32_t kPageMask = (1u << kPageBits) - 1;
  // Ids below 2^24 are paged: a directory of at most 512 KiB.
  static constexpr uint32_t kMaxPages = 1u << 16;
  struct Page {
    std::array<ViewPtr, 1u << kPageBits> views;
    uint32_t count = 0;
  };
  VyxView* find_beyond(uint32_t id) const;

  std::vector<std::unique_ptr<Page>> pages_;
  std::unordered_map<uint32_t, ViewPtr> beyond_;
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
