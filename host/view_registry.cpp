/*
 * Keeps the views of a surface by node id and edits the GTK widget tree on the applier's behalf.
 * Low ids live in pages indexed directly, ids past the page limit in a hash map, and both listings
 * join the two in id order. The registry's reference and the widget tree's are separate: taking a
 * view out of one leaves it in the other. View state sits in a borrow cell, so the tree edits copy
 * or change it in short scopes and let go before they call GTK. Moves hold a strong reference,
 * since unparenting drops the parent's.
 */
#include "host/view_registry.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "host/hit_testing.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

// Null gives an empty pointer, so callers need no check of their own.
ViewPtr ref_view(VyxView* view) { return ViewPtr(view ? VYX_VIEW(g_object_ref(view)) : nullptr); }

ViewRegistry::ViewRegistry() = default;
ViewRegistry::~ViewRegistry() = default;
ViewRegistry::ViewRegistry(ViewRegistry&&) noexcept = default;
ViewRegistry& ViewRegistry::operator=(ViewRegistry&&) noexcept = default;

VyxView* ViewRegistry::find_beyond(uint32_t id) const {
  auto it = beyond_.find(id);
  return it == beyond_.end() ? nullptr : it->second.get();
}

// The view must not be null: the counts rise whenever the slot was empty, whatever is stored in
// it.
ViewPtr ViewRegistry::add(uint32_t id, ViewPtr view) {
  const uint32_t page = id >> kPageBits;
  ViewPtr previous;
  if (page >= kMaxPages) {
    previous = std::exchange(beyond_[id], std::move(view));
  } else {
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    Page& p = *pages_[page];
    previous = std::exchange(p.views[id & kPageMask], std::move(view));
    // Replacing a view leaves the count as it was; take relies on it to know when the page is
    // empty.
    if (!previous) ++p.count;
  }
  if (!previous) ++size_;
  return previous;
}

ViewPtr ViewRegistry::take(uint32_t id) {
  const uint32_t page = id >> kPageBits;
  ViewPtr view;
  if (page >= kMaxPages) {
    // An unknown id gives an empty node, so the result stays null and the size is untouched.
    auto node = beyond_.extract(id);
    if (node) view = std::move(node.mapped());
  } else if (page < pages_.size() && pages_[page]) {
    Page& p = *pages_[page];
    view = std::move(p.views[id & kPageMask]);
    // A page that no longer holds a view goes, and with it the directory's
    // empty tail.
    if (view && --p.count == 0) {
      pages_[page].reset();
      while (!pages_.empty() && !pages_.back()) pages_.pop_back();
    }
  }
  if (view) --size_;
  return view;
}

// Ownership passes to the caller, so the views are released when the caller drops the list, by
// which time the table is already empty.
std::vector<std::pair<uint32_t, ViewPtr>> ViewRegistry::take_all() {
  std::vector<std::pair<uint32_t, ViewPtr>> taken;
  taken.reserve(size_);
  for (uint32_t page = 0; page < pages_.size(); ++page) {
    if (!pages_[page]) continue;
    for (uint32_t i = 0; i <= kPageMask; ++i) {
      // The id is not stored with the view; it is rebuilt from the page number and the slot.
      if (ViewPtr& v = pages_[page]->views[i]) taken.emplace_back((page << kPageBits) | i, std::move(v));
    }
  }
  std::vector<std::pair<uint32_t, ViewPtr>> beyond;
  for (auto& [id, view] : beyond_) beyond.emplace_back(id, std::move(view));
  // The hash map has no order. Its ids all lie above the paged ones, so sorting them alone and
  // appending them keeps the whole list in order.
  std::ranges::sort(beyond, {}, &std::pair<uint32_t, ViewPtr>::first);
  for (auto& entry : beyond) taken.push_back(std::move(entry));
  pages_.clear();
  beyond_.clear();
  size_ = 0;
  return taken;
}

std::vector<std::pair<uint32_t, VyxView*>> ViewRegistry::views() const {
  std::vector<std::pair<uint32_t, VyxView*>> all;
  all.reserve(size_);
  for (uint32_t page = 0; page < pages_.size(); ++page) {
    if (!pages_[page]) continue;
    for (uint32_t i = 0; i <= kPageMask; ++i) {
      if (VyxView* v = pages_[page]->views[i].get()) all.emplace_back((page << kPageBits) | i, v);
    }
  }
  const std::size_t paged = all.size();
  for (const auto& [id, view] : beyond_) all.emplace_back(id, view.get());
  // Sorts just the part from the map. Ids are unique, so the pointers in the pairs never decide
  // the order.
  std::sort(all.begin() + static_cast<std::ptrdiff_t>(paged), all.end());
  return all;
}

// The root is held twice, by its own field and as node 1, so it outlives emptying the registry.
ApplierState::ApplierState(VyxView* root_view) : root(ref_view(root_view)) { registry.add(1, ref_view(root_view)); }

// The surface must not be null, as its hooks are read here.
ViewPtr create_view(uint32_t id, ViewKind kind, const std::shared_ptr<Surface>& surface) {
  // A new widget has a floating reference; sinking it makes it the strong one that the pointer
  // owns.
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

// A null result makes insert_child append, which covers a sibling that has since moved or been
// removed.
VyxView* sibling_if_child(VyxView* before, VyxView* parent) {
  if (!before || gtk_widget_get_parent(GTK_WIDGET(before)) != GTK_WIDGET(parent)) return nullptr;
  return before;
}

// A non-null `before` must already be a child of `parent`, as GTK requires; sibling_if_child
// ensures that.
void insert_child(VyxView* parent, VyxView* child, VyxView* before) {
  GtkWidget* child_widget = GTK_WIDGET(child);
  // Keep the child alive while it moves between parents.
  ViewPtr hold = ref_view(child);
  if (gtk_widget_get_parent(child_widget)) gtk_widget_unparent(child_widget);
  gtk_widget_insert_before(child_widget, GTK_WIDGET(parent), before ? GTK_WIDGET(before) : nullptr);
  gtk_widget_queue_allocate(GTK_WIDGET(parent));
  // The new child may have landed behind the sticky ones, which have to stay last.
  if (view_kind(parent) == ViewKind::ScrollContainer) keep_sticky_children_last(parent);
  view_hooks(child).update_text_selection(child);
  // Its cursor depends on the new parent's text.
  set_view_cursor(child, false);
}

void detach_view(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  // Read before unparenting, which clears the link; the view itself may be gone afterwards unless
  // the caller holds a reference.
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent) return;
  gtk_widget_unparent(widget);
  if (VYX_IS_VIEW(parent)) {
    gtk_widget_queue_allocate(parent);
    gtk_widget_queue_draw(parent);
  }
}

namespace {

// Sticky entries name children by node id, so a foreign widget cannot match.
bool is_sticky(GtkWidget* child, const std::vector<StickyEntry>& sticky) {
  if (!VYX_IS_VIEW(child)) return false;
  uint32_t id = view_state(VYX_VIEW(child))->node_id;
  return std::ranges::any_of(sticky, [&](const StickyEntry& e) { return e.child == id; });
}

}  // namespace

void keep_sticky_children_last(VyxView* container) {
  std::vector<StickyEntry> sticky;
  {
    // The list is copied so that the container's state is free again before its children are
    // moved.
    auto state = view_state(container);
    if (!state->scroll || state->scroll->sticky.empty()) return;
    sticky = state->scroll->sticky;
  }
  GtkWidget* widget = GTK_WIDGET(container);
  std::size_t trailing = 0;
  // Counts the unbroken run of sticky children at the end. For A, S1, B, S2 with S1 and S2 sticky
  // it is 1.
  for (GtkWidget* c = gtk_widget_get_last_child(widget); c && is_sticky(c, sticky); c = gtk_widget_get_prev_sibling(c)) {
    ++trailing;
  }
  // Gathered before moving, because moving a child changes the sibling links this loop follows.
  std::vector<GtkWidget*> collected;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
    if (is_sticky(c, sticky)) collected.push_back(c);
  }
  // The run at the end is part of the collected children, so equal counts mean they are all there
  // already. In the example 2 differs from 1, and the moves below give A, B, S1, S2.
  if (collected.size() == trailing) return;
  for (GtkWidget* c : collected) gtk_widget_insert_before(c, widget, nullptr);
}

void attach_child_widget(VyxView* host, GtkWidget* widget, const Rect& rect) {
  {
    // The rectangle is just recorded here; it takes effect in the allocation queued at the end.
    // The scope ends the exclusive borrow before GTK is called.
    auto state = view_state_mut(host);
    auto& children = state->foreign_children;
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

void unparent_view(VyxView* host, GtkWidget* widget) {
  // The record goes first: its plain pointer is good only while the widget is a child of the host.
  std::erase_if(view_state_mut(host)->foreign_children, [&](const ForeignChild& c) { return c.widget == widget; });
  // A widget that has moved to another parent stays there.
  if (gtk_widget_get_parent(widget) == GTK_WIDGET(host)) gtk_widget_unparent(widget);
}

namespace {

// Holds the surface weakly: the surface owns the root, so a strong handle
// here would keep both alive for ever.
class RootSizeCallback : public SizeCallback {
 public:
  explicit RootSizeCallback(std::weak_ptr<Surface> surface) : surface_(std::move(surface)) {}
  void on_size(float width, float height) override {
    // Once the surface is gone the size is dropped.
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
  // Strong references, so that unparenting one view cannot free another that is still to be
  // visited.
  std::vector<ViewPtr> below;
  // The walk goes through foreign widgets too, and so finds views nested inside them.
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
  // Registered views that were not below the root turn up here and are unparented in turn. The
  // root is skipped, as it keeps its place in its own parent.
  std::vector<std::pair<uint32_t, ViewPtr>> released = state.registry.take_all();
  for (auto& [id, view] : released) {
    if (view.get() != state.root.get() && gtk_widget_get_parent(GTK_WIDGET(view.get()))) {
      gtk_widget_unparent(GTK_WIDGET(view.get()));
    }
  }
  view_state_mut(state.root.get())->shader.reset();
  // The registry has just been emptied, so add answers null here. The list is destroyed on return,
  // so the last references go when the root is registered again.
  released.emplace_back(1, state.registry.add(1, ref_view(state.root.get())));
  state.pending_layout_animation.reset();
}

}  // namespace vyx::host
