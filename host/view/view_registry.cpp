/*
 * Keeps views by id and applies tree changes to their GTK widgets. The registry is a three-level
 * table: the high bits of an id choose a block, the middle bits a page and the low bits a place in
 * the page. It owns a reference to each view, apart from the one a GTK parent holds, so a detached
 * view lives on while registered. Inserting and detaching change only the widget tree; clearing
 * empties both and leaves the root under id 1.
 */
#include "host/view/view_registry.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "host/view/hit_testing.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

// Takes a new reference for the handle to own; null gives an empty handle.
ViewPtr ref_view(VyxView* view) { return ViewPtr(view ? VYX_VIEW(g_object_ref(view)) : nullptr); }

ViewRegistry::ViewRegistry() = default;
ViewRegistry::~ViewRegistry() = default;
ViewRegistry::ViewRegistry(ViewRegistry&&) noexcept = default;
ViewRegistry& ViewRegistry::operator=(ViewRegistry&&) noexcept = default;

// Blocks and pages are made on first use. Each keeps a count of what it holds, which take relies
// on to free it.
ViewPtr ViewRegistry::add(uint32_t id, ViewPtr view) {
  const uint32_t block = id >> (2 * kLevelBits);
  if (block >= blocks_.size()) blocks_.resize(block + 1);
  if (!blocks_[block]) blocks_[block] = std::make_unique<Block>();
  Block& b = *blocks_[block];
  std::unique_ptr<Page>& page = b.pages[(id >> kLevelBits) & kLevelMask];
  if (!page) {
    page = std::make_unique<Page>();
    ++b.count;
  }
  ViewPtr previous = std::exchange(page->views[id & kLevelMask], std::move(view));
  // Replacing a view leaves the counts as they were. The old view goes back to the caller, who
  // decides when it is released.
  if (!previous) {
    ++page->count;
    ++size_;
  }
  return previous;
}

ViewPtr ViewRegistry::take(uint32_t id) {
  const uint32_t block = id >> (2 * kLevelBits);
  if (block >= blocks_.size() || !blocks_[block]) return nullptr;
  Block& b = *blocks_[block];
  std::unique_ptr<Page>& page = b.pages[(id >> kLevelBits) & kLevelMask];
  if (!page) return nullptr;
  // Moved out before the page can be freed below, so the caller's handle keeps the view alive.
  ViewPtr view = std::move(page->views[id & kLevelMask]);
  if (!view) return nullptr;
  --size_;
  // A page that no longer holds a view goes, an emptied block with it, and
  // then the directory's empty tail.
  if (--page->count == 0) {
    page.reset();
    if (--b.count == 0) {
      blocks_[block].reset();
      while (!blocks_.empty() && !blocks_.back()) blocks_.pop_back();
    }
  }
  return view;
}

// Visits views in ascending id order, putting each id together again from its three indices. The
// handle is passed as mutable although the method is const, which lets take_all move views out;
// the counts are not adjusted here.
template <typename Fn>
void ViewRegistry::each(Fn&& fn) const {
  for (uint32_t block = 0; block < blocks_.size(); ++block) {
    if (!blocks_[block]) continue;
    for (uint32_t page = 0; page <= kLevelMask; ++page) {
      Page* p = blocks_[block]->pages[page].get();
      if (!p) continue;
      for (uint32_t i = 0; i <= kLevelMask; ++i) {
        if (p->views[i]) fn((block << (2 * kLevelBits)) | (page << kLevelBits) | i, p->views[i]);
      }
    }
  }
}

std::vector<std::pair<uint32_t, ViewPtr>> ViewRegistry::take_all() {
  std::vector<std::pair<uint32_t, ViewPtr>> taken;
  taken.reserve(size_);
  each([&](uint32_t id, ViewPtr& view) { taken.emplace_back(id, std::move(view)); });
  // The handles were moved out without touching the counts, so the whole table is dropped and the
  // size reset by hand.
  blocks_.clear();
  size_ = 0;
  return taken;
}

// The pointers carry no reference, so they are good only while the registry or another owner keeps
// the views.
std::vector<std::pair<uint32_t, VyxView*>> ViewRegistry::views() const {
  std::vector<std::pair<uint32_t, VyxView*>> all;
  all.reserve(size_);
  each([&](uint32_t id, const ViewPtr& view) { all.emplace_back(id, view.get()); });
  return all;
}

// The root is held twice, by its own handle and under id 1, so emptying the registry doesn't
// release it.
ApplierState::ApplierState(VyxView* root_view) : root(ref_view(root_view)) { registry.add(1, ref_view(root_view)); }

ViewPtr create_view(uint32_t id, ViewKind kind, const std::shared_ptr<Surface>& surface) {
  // A new widget starts with a floating reference; sinking it gives the handle a reference of its
  // own to release.
  ViewPtr view(VYX_VIEW(g_object_ref_sink(vyx_view_new())));
  *view_state_mut(view.get()) = new_view_state(id, kind);
  attach_view(view.get(), surface, surface->shared_hooks());
  gtk_widget_set_focusable(GTK_WIDGET(view.get()), FALSE);
  return view;
}

VyxView* mounted_view(const ViewRegistry& registry, uint32_t id) {
  VyxView* view = registry.find(id);
  if (!view) log::debug(log::kMount, [&] { return "mount: no view " + std::to_string(id); });
  return view;
}

// A sibling that has moved or was never placed under this parent gives null, which insert_child
// takes as "append".
VyxView* sibling_if_child(VyxView* before, VyxView* parent) {
  if (!before || gtk_widget_get_parent(GTK_WIDGET(before)) != GTK_WIDGET(parent)) return nullptr;
  return before;
}

void insert_child(VyxView* parent, VyxView* child, VyxView* before) {
  GtkWidget* child_widget = GTK_WIDGET(child);
  // Keep the child alive while it moves between parents.
  ViewPtr hold = ref_view(child);
  if (gtk_widget_get_parent(child_widget)) gtk_widget_unparent(child_widget);
  gtk_widget_insert_before(child_widget, GTK_WIDGET(parent), before ? GTK_WIDGET(before) : nullptr);
  gtk_widget_queue_allocate(GTK_WIDGET(parent));
  // An append may have put the child behind the sticky ones, so their place at the end is
  // restored.
  if (view_kind(parent) == ViewKind::ScrollContainer) keep_sticky_children_last(parent);
  view_hooks(child).update_text_selection(child);
  // Its cursor depends on the new parent's text.
  set_view_cursor(child, false);
}

void detach_view(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent) return;
  // This may drop the last reference to the view, so only the parent is used from here on.
  gtk_widget_unparent(widget);
  if (VYX_IS_VIEW(parent)) {
    gtk_widget_queue_allocate(parent);
    gtk_widget_queue_draw(parent);
  }
}

namespace {

bool is_sticky(GtkWidget* child, const std::vector<StickyEntry>& sticky) {
  if (!VYX_IS_VIEW(child)) return false;
  uint32_t id = view_state(VYX_VIEW(child))->node_id;
  return std::ranges::any_of(sticky, [&](const StickyEntry& e) { return e.child == id; });
}

}  // namespace

void keep_sticky_children_last(VyxView* container) {
  std::vector<StickyEntry> sticky;
  {
    auto state = view_state(container);
    if (!state->scroll || state->scroll->sticky.empty()) return;
    // Copied so that the state handle is gone before the children's states are read and the
    // widgets moved.
    sticky = state->scroll->sticky;
  }
  GtkWidget* widget = GTK_WIDGET(container);
  // Counts the unbroken run of sticky children at the end. If it equals the number of sticky
  // children overall, they are all last already and nothing moves. For the children A, S1, B, S2
  // the run is 1 and the total 2, so a reorder follows.
  std::size_t trailing = 0;
  for (GtkWidget* c = gtk_widget_get_last_child(widget); c && is_sticky(c, sticky); c = gtk_widget_get_prev_sibling(c)) {
    ++trailing;
  }
  std::vector<GtkWidget*> collected;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
    if (is_sticky(c, sticky)) collected.push_back(c);
  }
  if (collected.size() == trailing) return;
  // Each goes to the very end in turn, so the sticky children keep their order: A, S1, B, S2
  // becomes A, B, S1, S2.
  for (GtkWidget* c : collected) gtk_widget_insert_before(c, widget, nullptr);
}

void attach_child_widget(VyxView* host, GtkWidget* widget, const Rect& rect) {
  {
    auto state = view_state_mut(host);
    auto& children = state->foreign_children;
    // Matched by pointer, so attaching the same widget again only updates its rectangle and never
    // adds a second entry.
    auto it = std::ranges::find(children, widget, &ForeignChild::widget);
    if (it != children.end()) {
      it->rect = rect;
    } else {
      children.push_back({widget, rect});
    }
  }
  if (gtk_widget_get_parent(widget) != GTK_WIDGET(host)) {
    // A widget hosted elsewhere moves here.
    if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
    gtk_widget_set_parent(widget, GTK_WIDGET(host));
  }
  gtk_widget_queue_allocate(GTK_WIDGET(host));
}

// The entry goes even when the widget has since moved to another parent; in that case the widget
// itself is left where it is.
void unparent_view(VyxView* host, GtkWidget* widget) {
  std::erase_if(view_state_mut(host)->foreign_children, [&](const ForeignChild& c) { return c.widget == widget; });
  if (gtk_widget_get_parent(widget) == GTK_WIDGET(host)) gtk_widget_unparent(widget);
}

namespace {

// Holds the surface weakly: the surface owns the root, so a strong handle
// here would keep both alive for ever.
class RootSizeCallback : public SizeCallback {
 public:
  explicit RootSizeCallback(std::weak_ptr<Surface> surface) : surface_(std::move(surface)) {}
  void on_size(float width, float height) override {
    // Once the surface is gone, a new size is ignored.
    if (auto surface = surface_.lock()) send_root_size(*surface, width, height);
  }

 private:
  std::weak_ptr<Surface> surface_;
};

}  // namespace

void attach_surface_root(VyxView* root, const std::shared_ptr<Surface>& surface) {
  set_size_callback(root, std::make_unique<RootSizeCallback>(surface));
}

void clear_view_registry(ApplierState& state) {
  GtkWidget* root = GTK_WIDGET(state.root.get());
  // Collects a reference to every view below the root before any is unparented, because
  // unparenting during the walk would break the sibling links it follows. Plain GTK widgets are
  // walked through too, since views can sit inside them.
  std::vector<ViewPtr> below;
  std::vector<GtkWidget*> stack{root};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
      if (VYX_IS_VIEW(c)) below.push_back(ref_view(VYX_VIEW(c)));
      stack.push_back(c);
    }
  }
  for (auto& view : below) {
    if (gtk_widget_get_parent(GTK_WIDGET(view.get()))) gtk_widget_unparent(GTK_WIDGET(view.get()));
  }
  below.clear();
  std::vector<std::pair<uint32_t, ViewPtr>> released = state.registry.take_all();
  for (auto& [id, view] : released) {
    // Catches registered views that still have a parent outside the root's tree. The root is
    // passed over and stays in its own parent.
    if (view.get() != state.root.get() && gtk_widget_get_parent(GTK_WIDGET(view.get()))) {
      gtk_widget_unparent(GTK_WIDGET(view.get()));
    }
  }
  view_state_mut(state.root.get())->shader.reset();
  // The root was taken out with the rest, so it is registered again; the views in this list are
  // released when the function returns.
  released.emplace_back(1, state.registry.add(1, ref_view(state.root.get())));
  state.pending_layout_animation.reset();
}

}  // namespace vyx::host
