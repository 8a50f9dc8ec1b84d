/*
 * Manages text selection in a surface's selectable roots, from pointer and key input to
 * highlights, selection events and the clipboards. A pointer selection runs through
 * selection_press_begin, selection_press_start, selection_pointer_moved and selection_press_ended,
 * in that order, with a timer that scrolls while the drag goes on. Each step collects the root's
 * text runs anew, lets the selection model change its endpoints, and hands the result to
 * apply_text_selection. The state hangs off the surface, keyed by node id, and signal handlers
 * reach it through a weak surface handle. GTK calls and sent events can lead back into this code,
 * so entries are looked up again after them.
 */
#include "host/text/selectable_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

#include "host/engine_messages.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/view/hit_testing.hpp"
#include "host/hooks.hpp"
#include "host/navigation/navigation.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/surface.hpp"
#include "host/text/positioned_text.hpp"
#include "host/text/text_view.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"

namespace vyx::host {

// One selectable root: its selection, what was last shown and sent for it, and the controllers
// installed on its widget.
struct SelectionRoot {
  TextSelection selection;
  // Views highlighted by the last apply, held weakly so that a removed view is not kept alive.
  std::vector<WeakWidget> highlighted;
  // The endpoint nodes last reported; an equal list is not sent again.
  std::vector<uint32_t> last_sent;
  WeakWidget root;
  // Owned by the root widget while they are added to it.
  GtkEventController* key = nullptr;
  GtkEventController* focus = nullptr;
  // Starts true so that the next update_selection_cursor visits a new root.
  bool dirty = true;
};

// A surface's selectable roots by node id, and the press or drag that is
// selecting now.
struct SurfaceSelections {
  // Pointers to entries survive changes to other nodes, but not the erasure of their own.
  std::map<uint32_t, SelectionRoot> roots;
  SelectionClick click;
  // Holds the autoscroll timer's id, so it must not be overwritten while the timer runs.
  SelectionDrag drag;
  // The root a press landed in, between its two steps.
  std::optional<uint32_t> pressed_root;
};

namespace {

SurfaceSelections* selections_of(const Surface& surface) { return surface.selections.get(); }

// Creates the record on first demand. The other functions use selections_of and take null to mean
// there is nothing to do.
SurfaceSelections& ensure_selections(Surface& surface) {
  if (!surface.selections) surface.selections = std::make_shared<SurfaceSelections>();
  return *surface.selections;
}

// The pointer is good until the entry is erased or torn down; do not keep it across calls that may
// re-enter.
SelectionRoot* entry_of(const Surface& surface, uint32_t node) {
  SurfaceSelections* s = selections_of(surface);
  if (!s) return nullptr;
  auto it = s->roots.find(node);
  return it == s->roots.end() ? nullptr : &it->second;
}

// The entry's root, while both live.
ViewPtr live_root(const Surface& surface, uint32_t node) {
  // A result also proves that the entry exists, which callers use when they dereference entry_of
  // right after. Holding the view keeps it alive through their GTK calls.
  SelectionRoot* entry = entry_of(surface, node);
  if (!entry) return {};
  corvanta::glib::ObjectPtr<GtkWidget> widget = entry->root.get();
  return widget ? ref_view(VYX_VIEW(widget.get())) : ViewPtr();
}

// What the root's handlers carry: the surface, weakly, and the root's node.
struct RootHandle {
  WeakSurface surface;
  uint32_t node;
};

std::shared_ptr<Surface> selection_root_surface(gpointer data) { return unbox<RootHandle>(data).surface.lock(); }
uint32_t root_node_of(gpointer data) { return unbox<RootHandle>(data).node; }

// Switches a view's highlight on for a range, or off, and repaints only on a real change. The
// inner block ends the mutable access to the view's state before GTK and the hook run.
void set_highlight(VyxView* view, bool active, uint32_t from = 0, uint32_t to = 0) {
  {
    auto s = view_state_mut(view);
    if (!s->text_highlight) {
      // Switching off a view that was never highlighted allocates nothing.
      if (!active) return;
      s->text_highlight = std::make_shared<TextHighlightState>();
    }
    TextHighlightState& h = *s->text_highlight;
    if (active ? (h.active && h.from == from && h.to == to) : !h.active) return;
    h = active ? TextHighlightState{true, from, to} : TextHighlightState{};
    s->force_repaint = true;
  }
  gtk_widget_queue_draw(GTK_WIDGET(view));
  view_hooks(view).invalidate_backdrops(view);
}

// Returning true stops the key from going further. With the surface gone the key passes through
// unused.
gboolean on_selectable_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  auto surface = selection_root_surface(data);
  return surface && selectable_key_pressed(*surface, root_node_of(data), keyval,
                                           state & GDK_MODIFIER_MASK);
}

void on_focus_changed(GObject* controller, GParamSpec*, gpointer data) {
  // The signal fires on gain and loss alike; a gain needs nothing.
  if (gtk_event_controller_focus_is_focus(GTK_EVENT_CONTROLLER_FOCUS(controller))) return;
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  // A widget that has left its window has no root and counts as having lost the focus.
  GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
  // The window losing the focus keeps the selection; the focus going elsewhere clears it.
  if (root && gtk_root_get_focus(root) == widget) return;
  if (auto surface = selection_root_surface(data)) clear_text_selection(*surface, root_node_of(data));
}

void on_copy(GSimpleAction*, GVariant*, gpointer data) {
  if (auto surface = selection_root_surface(data)) copy_text_selection(*surface, root_node_of(data));
}

void on_select_all(GSimpleAction*, GVariant*, gpointer data) {
  if (auto surface = selection_root_surface(data)) select_all_text(*surface, root_node_of(data));
}

// Puts a single action in a group of its own on the widget. The group and the widget take their
// own references, so the local ones are released. A group already under that name is replaced.
void insert_action(GtkWidget* widget, const char* group_name, const char* action_name, GCallback activate,
                   RootHandle handle) {
  GSimpleActionGroup* group = g_simple_action_group_new();
  GSimpleAction* action = g_simple_action_new(action_name, nullptr);
  connect_boxed(action, "activate", activate, handle);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
  gtk_widget_insert_action_group(widget, group_name, G_ACTION_GROUP(group));
  g_object_unref(action);
  g_object_unref(group);
}

// The widget owns the controllers once they are added, so the entry's plain pointers are valid
// only while the widget lives. The root is not made focusable here; apply_text_selection does that
// while something is selected.
SelectionRoot install_root(Surface& surface, VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  const RootHandle handle{surface.weak_from_this(), node_of(view)};
  SelectionRoot entry;
  entry.root.set(widget);
  entry.key = gtk_event_controller_key_new();
  connect_boxed(entry.key, "key-pressed", G_CALLBACK(on_selectable_key_pressed), handle);
  entry.focus = gtk_event_controller_focus_new();
  connect_boxed(entry.focus, "notify::is-focus", G_CALLBACK(on_focus_changed), handle);
  gtk_widget_add_controller(widget, entry.key);
  gtk_widget_add_controller(widget, entry.focus);
  insert_action(widget, "clipboard", "copy", G_CALLBACK(on_copy), handle);
  insert_action(widget, "selection", "select-all", G_CALLBACK(on_select_all), handle);
  return entry;
}

// Undoes what install_root did, on whatever of it still lives.
void drop_root(SelectionRoot entry) {
  // The highlights are cleared first because the views may outlive the root's widget.
  for (const WeakWidget& w : entry.highlighted) {
    if (auto view = w.get()) set_highlight(VYX_VIEW(view.get()), false);
  }
  corvanta::glib::ObjectPtr<GtkWidget> root = entry.root.get();
  // A destroyed widget has taken its controllers and action groups along.
  if (!root) return;
  // The controllers go before the widget stops being focusable, so that losing the focus then does
  // not reach on_focus_changed. Removing them drops the widget's references, and the entry's
  // pointers must not be used after that.
  gtk_widget_remove_controller(root.get(), entry.key);
  gtk_widget_remove_controller(root.get(), entry.focus);
  gtk_widget_insert_action_group(root.get(), "clipboard", nullptr);
  gtk_widget_insert_action_group(root.get(), "selection", nullptr);
  gtk_widget_set_focusable(root.get(), FALSE);
}

// A timer of 0 means none is running, and GLib rejects 0 as a source id.
void stop_autoscroll(SelectionDrag& drag) {
  if (drag.timer) g_source_remove(drag.timer);
  drag.timer = 0;
}

// Without a common ancestor the point comes back unconverted.
graphene_point_t convert(GtkWidget* from, GtkWidget* to, float x, float y) {
  const graphene_point_t in = GRAPHENE_POINT_INIT(x, y);
  graphene_point_t out;
  return gtk_widget_compute_point(from, to, &in, &out) ? out : in;
}

// Appends the view's own run, then those of its children in reading order. A hidden view drops its
// whole subtree.
void collect_into(VyxView* view, VyxView* root, CollectedRuns& out) {
  std::shared_ptr<const TextContent> content;
  std::shared_ptr<const PositionedText> layout;
  TextOrigin origin;
  float width, height;
  uint32_t node;
  {
    // Shared pointers and sizes are copied out, so the access to the state ends before the
    // recursion and the GTK calls.
    auto s = view_state(view);
    if (s->style->hidden) return;
    content = s->text;
    layout = s->text_layout;
    origin = s->text_origin;
    width = s->text_width;
    height = s->text_height;
    // Without a text size of its own, the text box is what the view leaves
    // below and right of the text's origin.
    if (width <= 0 && height <= 0) {
      width = std::max(s->frame.width - origin.x, 0.0f);
      height = std::max(s->frame.height - origin.y, 0.0f);
    }
    node = s->node_id;
  }
  if (content && content->selectable != 0) {
    const graphene_point_t at = convert(GTK_WIDGET(view), GTK_WIDGET(root), origin.x, origin.y);
    // The aliasing pointer refers to the text alone but keeps the whole content object alive. The
    // position is converted to the root's coordinates, as the selection code compares runs of
    // different views.
    SelectionRun run{node, std::shared_ptr<const std::string>(content, &content->text), at.x, at.y, width, height,
                     nullptr};
    // The lambda holds the layout itself, so the run can still be queried after the view gets a
    // new one. The point it takes is relative to the text's origin.
    if (layout) run.offset_at = [layout](float x, float y) { return offset_at_point(*layout, x, y); };
    // Runs and views must stay parallel, because apply_text_selection finds a segment's view by
    // its run index.
    out.runs.push_back(std::move(run));
    out.views.push_back(ref_view(view));
  }
  // Keeps a child's runs together, so that sorting moves whole subtrees and never mixes the lines
  // of two children.
  struct Group {
    Rect frame;
    CollectedRuns runs;
  };
  std::vector<Group> groups;
  for (const ViewPtr& child : child_views(GTK_WIDGET(view))) {
    Group g{view_state(child.get())->frame, {}};
    collect_into(child.get(), root, g.runs);
    // Children without text are left out and cannot spoil the test for stacking.
    if (!g.runs.runs.empty()) groups.push_back(std::move(g));
  }
  bool disjoint = true;
  for (size_t i = 0; i < groups.size() && disjoint; ++i) {
    for (size_t j = i + 1; j < groups.size() && disjoint; ++j) {
      const Rect& a = groups[i].frame;
      const Rect& b = groups[j].frame;
      // Touching edges count as apart: frames from 0 to 20 and 20 to 40 are stacked. Side-by-side
      // columns share a vertical span, which keeps all children in widget order.
      disjoint = a.y + a.height <= b.y || a.y >= b.y + b.height;
    }
  }
  // Stacked children read top to bottom; overlapping ones in widget order.
  if (disjoint) {
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.frame.y < b.frame.y; });
  }
  for (Group& g : groups) {
    std::move(g.runs.runs.begin(), g.runs.runs.end(), std::back_inserter(out.runs));
    std::move(g.runs.views.begin(), g.runs.views.end(), std::back_inserter(out.views));
  }
}

struct AutoscrollTarget {
  ViewPtr container;
  float dx = 0;
  float dy = 0;
};

// Walks from the root outwards, starting with the root itself, and picks the first scroll
// container that has a step for the pointer and room to move. One already at its limit passes the
// scroll on to its ancestors.
std::optional<AutoscrollTarget> autoscroll_target(Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || s->drag.state != DragState::Selecting) return std::nullopt;
  const float px = s->drag.x, py = s->drag.y;
  ViewPtr root = live_root(surface, s->drag.root);
  for (VyxView* v = root.get(); v; v = parent_view(GTK_WIDGET(v))) {
    std::optional<ScrollState> scroll;
    Rect frame;
    {
      auto state = view_state(v);
      scroll = state->scroll;
      frame = state->frame;
    }
    if (!scroll) continue;
    // The drag position is kept in the coordinates of the surface's root, so it is converted
    // afresh for each container.
    const graphene_point_t at = convert(GTK_WIDGET(surface.root()), GTK_WIDGET(v), px, py);
    const bool horizontal = scroll->horizontal;
    auto step = autoscroll_step(horizontal ? at.x : at.y, horizontal ? frame.width : frame.height);
    if (!step) continue;
    const float dx = horizontal ? *step : 0, dy = horizontal ? 0 : *step;
    if (can_scroll(*scroll, frame.width, frame.height, dx, dy)) return AutoscrollTarget{ref_view(v), dx, dy};
  }
  return std::nullopt;
}

gboolean autoscroll_tick(gpointer data) {
  auto surface = boxed_surface(data);
  // A surface that is gone took its timer's record along.
  if (!surface) return G_SOURCE_REMOVE;
  SurfaceSelections* s = selections_of(*surface);
  std::optional<AutoscrollTarget> target = autoscroll_target(*surface);
  if (!target) {
    // Returning G_SOURCE_REMOVE destroys the source. A stale id would block start_autoscroll and
    // later be passed to g_source_remove.
    if (s) s->drag.timer = 0;
    return G_SOURCE_REMOVE;
  }
  float offset;
  {
    // The target was chosen for having a scroll state, so the dereference holds. The block ends
    // this access before scroll_set_position runs.
    auto state = view_state(target->container.get());
    const ScrollState& scroll = *state->scroll;
    // A reversed horizontal list counts its offset from the right.
    const float step = scroll.horizontal ? (scroll.mirrored ? -target->dx : target->dx) : target->dy;
    offset = clamp_offset(axis_offset(scroll) + step, min_offset(scroll),
                          max_offset(scroll, state->frame.width, state->frame.height));
  }
  scroll_set_position(*surface, target->container.get(), offset);
  // The text has moved under a pointer at rest, so the selection is extended again from the stored
  // position.
  drag_text_selection(*surface);
  return G_SOURCE_CONTINUE;
}

// Runs at most one timer, ticking every 16 ms, and only when there is something to scroll. The
// weak handle keeps the timer from holding the surface alive.
void start_autoscroll(Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || s->drag.timer || !autoscroll_target(surface)) return;
  s->drag.timer = timeout_boxed(G_PRIORITY_DEFAULT, 16, autoscroll_tick, surface.weak_from_this());
}

void apply_if_changed(Surface& surface, uint32_t node, VyxView* root, const CollectedRuns& collected, bool changed) {
  if (changed) apply_text_selection(surface, node, root, collected);
}

}  // namespace

CollectedRuns collect_text_runs(VyxView* root) {
  CollectedRuns out;
  if (root) collect_into(root, root, out);
  return out;
}

// Brings the installed handlers in line with the view's flag. It can be called repeatedly, and it
// also covers a node id that has moved to another widget.
void enable_text_selection(Surface& surface, VyxView* view) {
  const bool flagged = view_state(view)->props->allows_text_selection;
  const uint32_t node = node_of(view);
  SurfaceSelections& s = ensure_selections(surface);
  auto it = s.roots.find(node);
  if (it != s.roots.end()) {
    const bool same = it->second.root.is(GTK_WIDGET(view));
    // Nothing to do in two cases: the flagged view is already installed, or the unflagged view is
    // not the widget this entry belongs to. An unflagged view with an entry is dropped, and a
    // flagged view replaces another widget's entry.
    if (same == flagged) return;  // nothing changes
    // The entry leaves the map before drop_root, so code reached from there no longer finds it.
    SelectionRoot old = std::move(it->second);
    s.roots.erase(it);
    drop_root(std::move(old));
    if (!flagged) return;
  } else if (!flagged) {
    return;
  }
  SelectionRoot entry = install_root(surface, view);
  // Asks for the record again, since the calls in between may have torn the earlier one down.
  ensure_selections(surface).roots.insert_or_assign(node, std::move(entry));
}

// Only marks the root; update_selection_cursor does the work, so many changes cost one collection.
// The widget check guards against an id now used by another view.
void update_text_selection(VyxView* view) {
  VyxView* ancestor = outermost_flagged_ancestor(view);
  if (!ancestor) return;
  auto surface = view_surface(ancestor);
  SurfaceSelections* s = surface ? selections_of(*surface) : nullptr;
  if (!s) return;
  auto it = s->roots.find(node_of(ancestor));
  if (it != s->roots.end() && it->second.root.is(GTK_WIDGET(ancestor))) it->second.dirty = true;
}

void update_selection_cursor(Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  if (!s) return;
  // Entries whose widget has gone need no drop_root, because the controllers went with it.
  std::erase_if(s->roots, [](const auto& entry) { return !entry.second.root.get(); });
  // The ids are gathered first because the work below can change the map. Each flag is cleared
  // before that work, so a mark set meanwhile waits for the next call.
  std::vector<uint32_t> dirty;
  for (auto& [node, entry] : s->roots) {
    if (std::exchange(entry.dirty, false)) dirty.push_back(node);
  }
  for (uint32_t node : dirty) {
    ViewPtr root = live_root(surface, node);
    // A root nested in another flagged view is left to the outermost one.
    if (!root || outermost_flagged_ancestor(root.get()) != root.get()) continue;
    CollectedRuns collected = collect_text_runs(root.get());
    for (const ViewPtr& v : collected.views) {
      // A view that already has a cursor keeps it.
      if (!gtk_widget_get_cursor(GTK_WIDGET(v.get()))) set_view_cursor(v.get(), false);
    }
    SelectionRoot* entry = entry_of(surface, node);
    if (!entry) continue;
    refresh_selection(entry->selection, collected.runs);
    // An empty selection still needs an apply when old highlights are left to remove.
    if (!entry->selection.empty() || !entry->highlighted.empty()) {
      apply_text_selection(surface, node, root.get(), collected);
    }
  }
}

// Takes the record off the surface before anything else, so that callbacks during the teardown
// find no selections. The timer goes before the roots.
void teardown_text_selection(Surface& surface) {
  std::shared_ptr<SurfaceSelections> s = std::move(surface.selections);
  if (!s) return;
  stop_autoscroll(s->drag);
  std::map<uint32_t, SelectionRoot> roots = std::move(s->roots);
  for (auto& [node, entry] : roots) drop_root(std::move(entry));
}

// Brings events, highlights and focus in line with the root's selection. The runs must be the ones
// just collected, since segments index into them.
void apply_text_selection(Surface& surface, uint32_t root_node, VyxView* root, const CollectedRuns& collected) {
  SelectionRoot* entry = entry_of(surface, root_node);
  if (!entry) return;
  const std::vector<SelectionSegment> segments = selection_segments(entry->selection, collected.runs);
  std::vector<uint32_t> nodes = endpoint_nodes(entry->selection);
  const bool send = nodes != entry->last_sent;
  // Stored before sending, so that an apply reached from the event does not send the same list
  // again.
  if (send) entry->last_sent = nodes;
  const bool non_empty = !entry->selection.empty();
  // All that is needed from the entry is copied or moved out by now, as it may be erased during
  // the calls below.
  std::vector<WeakWidget> previous = std::move(entry->highlighted);
  entry = nullptr;  // what follows may re-enter

  if (send) {
    std::vector<int64_t> ids(nodes.begin(), nodes.end());
    send_selection_events(surface, ids);
  }
  std::vector<WeakWidget> highlighted;
  // New highlights are set before old ones are removed, so a view in both sets is never switched
  // off in between.
  for (const SelectionSegment& seg : segments) {
    VyxView* view = collected.views[seg.run].get();
    set_highlight(view, true, seg.from, seg.to);
    highlighted.emplace_back(GTK_WIDGET(view));
  }
  for (const WeakWidget& w : previous) {
    auto view = w.get();
    if (!view) continue;
    const bool kept = std::any_of(highlighted.begin(), highlighted.end(),
                                  [&](const WeakWidget& h) { return h.is(view.get()); });
    if (!kept) set_highlight(VYX_VIEW(view.get()), false);
  }
  if (SelectionRoot* again = entry_of(surface, root_node)) again->highlighted = std::move(highlighted);

  GtkWidget* widget = GTK_WIDGET(root);
  // The root is focusable only while it has a selection. It then takes the focus so that the copy
  // and clear keys reach it, and must be focusable before it can grab it.
  if (!non_empty) {
    gtk_widget_set_focusable(widget, FALSE);
  } else if (!gtk_widget_has_focus(widget)) {
    gtk_widget_set_focusable(widget, TRUE);
    gtk_widget_grab_focus(widget);
  }
}

void clear_text_selection(Surface& surface, uint32_t root_node) {
  SelectionRoot* entry = entry_of(surface, root_node);
  // Tests the anchor rather than emptiness, so a plain click's collapsed selection is cleared as
  // well. The clear comes before the apply, whose focus change can lead back here through
  // on_focus_changed.
  if (!entry || !entry->selection.anchor) return;
  entry->selection.clear();
  if (ViewPtr root = live_root(surface, root_node)) {
    apply_text_selection(surface, root_node, root.get(), collect_text_runs(root.get()));
  }
}

// Takes the point in the root's coordinates and returns whether the selection changed.
bool begin_text_selection(Surface& surface, uint32_t root_node, uint32_t clicks, bool extend, float x, float y) {
  ViewPtr root = live_root(surface, root_node);
  if (!root) return false;
  CollectedRuns collected = collect_text_runs(root.get());
  const bool changed = begin_selection(entry_of(surface, root_node)->selection, collected.runs, clicks, extend, x, y);
  apply_if_changed(surface, root_node, root.get(), collected, changed);
  return changed;
}

// Uses the position stored in the drag, so the autoscroll tick can call it without a pointer
// event. Runs are collected anew because scrolling moves them.
void drag_text_selection(Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || s->drag.state == DragState::None) return;
  const uint32_t node = s->drag.root;
  ViewPtr root = live_root(surface, node);
  if (!root) return;
  const graphene_point_t at = convert(GTK_WIDGET(surface.root()), GTK_WIDGET(root.get()), s->drag.x, s->drag.y);
  CollectedRuns collected = collect_text_runs(root.get());
  const bool changed = drag_selection(entry_of(surface, node)->selection, collected.runs, at.x, at.y);
  apply_if_changed(surface, node, root.get(), collected, changed);
}

void select_all_text(Surface& surface, uint32_t root_node) {
  ViewPtr root = live_root(surface, root_node);
  if (!root) return;
  CollectedRuns collected = collect_text_runs(root.get());
  const bool changed = select_all(entry_of(surface, root_node)->selection, collected.runs);
  apply_if_changed(surface, root_node, root.get(), collected, changed);
}

// Gives no text for an empty selection, so copying leaves the clipboard as it was.
std::optional<std::string> root_selected_text(Surface& surface, uint32_t root_node) {
  ViewPtr root = live_root(surface, root_node);
  SelectionRoot* entry = entry_of(surface, root_node);
  if (!root || !entry || entry->selection.empty()) return std::nullopt;
  return selected_text(entry->selection, collect_text_runs(root.get()).runs);
}

void copy_text_selection(Surface& surface, uint32_t root_node) {
  std::optional<std::string> text = root_selected_text(surface, root_node);
  ViewPtr root = live_root(surface, root_node);
  if (!text || !root) return;
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(root.get())), text->c_str());
}

// Returns whether the key was taken, which is true for a recognised key even if the selection
// stays the same.
bool selectable_key_pressed(Surface& surface, uint32_t root_node, unsigned keyval, unsigned state) {
  SelectionRoot* entry = entry_of(surface, root_node);
  if (!entry || !entry->root.get()) return false;
  switch (selection_key_action(keyval, state, !entry->selection.empty())) {
    case SelectionKey::SelectAll: select_all_text(surface, root_node); return true;
    case SelectionKey::Copy: copy_text_selection(surface, root_node); return true;
    case SelectionKey::Clear: clear_text_selection(surface, root_node); return true;
    case SelectionKey::None: return false;
  }
  return false;
}

// First step of a press: finds the root under the point, clears the selections of the others and
// returns whether the press belongs to a selection. The root is kept for selection_press_start.
bool selection_press_begin(Surface& surface, float x, float y, bool native_hit) {
  HitResult hit = hit_test(surface.root(), x, y);
  SurfaceSelections* s = selections_of(surface);
  if (!s || s->roots.empty()) {
    // A text selectable on its own keeps the press for itself as well.
    if (!hit.view || native_hit) return false;
    auto state = view_state(hit.view.get());
    return state->text && state->text->selectable == 1;
  }
  // Forgets a press whose second step never came.
  s->pressed_root.reset();
  VyxView* flagged = hit.view && !native_hit ? outermost_flagged_ancestor(hit.view.get()) : nullptr;
  std::optional<uint32_t> root;
  if (flagged) {
    auto it = s->roots.find(node_of(flagged));
    if (it != s->roots.end() && it->second.root.is(GTK_WIDGET(flagged))) root = it->first;
  }
  // The ids are gathered first because clearing can change the map. Without a root the empty
  // optional differs from every id, so a press elsewhere clears them all.
  std::vector<uint32_t> others;
  for (const auto& [node, entry] : s->roots) {
    if (node != root && !entry.selection.empty()) others.push_back(node);
  }
  for (uint32_t node : others) clear_text_selection(surface, node);
  if (SurfaceSelections* again = selections_of(surface)) again->pressed_root = root;
  return root.has_value();
}

void selection_press_start(Surface& surface, float x, float y, double time_ms, unsigned modifiers,
                           std::optional<uint32_t> target_node) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || !s->pressed_root) return;
  // Taking the root out makes a second start without a new begin do nothing.
  const uint32_t node = *std::exchange(s->pressed_root, std::nullopt);
  ViewPtr root = live_root(surface, node);
  if (!root) return;
  // These values stand when there are no GTK settings to read.
  int double_click_time = 400, double_click_distance = 5;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-double-click-time", &double_click_time, "gtk-double-click-distance",
                 &double_click_distance, nullptr);
  }
  const uint32_t clicks = count_selection_click(s->click, double_click_time, double_click_distance, node, time_ms, x, y);
  // Shift extends on a single click only; a shifted double click makes a new selection.
  const bool extend = (modifiers & GDK_SHIFT_MASK) && clicks == 1;
  VyxView* target = nullptr;
  // The registry is read only when the applier is not exclusively borrowed. Otherwise there is no
  // target, and the smaller threshold applies.
  if (target_node && !surface.applier.exclusively_borrowed()) target = surface.applier.borrow()->registry.find(*target_node);
  const bool inside = target && (target == root.get() || gtk_widget_is_ancestor(GTK_WIDGET(target), GTK_WIDGET(root.get())));
  // The assignment below would lose the id of a timer still running.
  stop_autoscroll(s->drag);
  // A press on a target within the root needs 10 pixels of movement, other presses 3. A double
  // click or an extending click selects at once, while a plain click starts as pending.
  s->drag = SelectionDrag{.root = node,
                          .press_x = x,
                          .press_y = y,
                          .threshold = inside ? 10.0f : 3.0f,
                          .x = x,
                          .y = y,
                          .timer = 0,
                          .state = clicks >= 2 || extend ? DragState::Selecting : DragState::Pending};
  // The drag keeps surface coordinates, but starting a selection needs the root's.
  const graphene_point_t at = convert(GTK_WIDGET(surface.root()), GTK_WIDGET(root.get()), x, y);
  begin_text_selection(surface, node, clicks, extend, at.x, at.y);
}

// Returns whether the move was used for selecting. The selection follows the pointer first, then
// scrolling starts if an edge calls for it.
bool selection_pointer_moved(Surface& surface, float x, float y) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || !move_selection_drag(s->drag, x, y)) return false;
  drag_text_selection(surface);
  start_autoscroll(surface);
  return true;
}

void selection_press_ended(Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  if (!s || s->drag.state == DragState::None) return;
  // The copy carries the timer's id, so stopping it there removes the source while the surface's
  // record is already reset.
  SelectionDrag drag = std::exchange(s->drag, SelectionDrag{});
  stop_autoscroll(drag);
  // A click that never became a drag leaves the primary clipboard untouched.
  if (drag.state != DragState::Selecting) return;
  std::optional<std::string> text = root_selected_text(surface, drag.root);
  ViewPtr root = live_root(surface, drag.root);
  if (!text || !root) return;
  // The primary clipboard is the one pasted with the middle button; an explicit copy goes to the
  // regular one.
  gdk_clipboard_set_text(gtk_widget_get_primary_clipboard(GTK_WIDGET(root.get())), text->c_str());
}

// Hands out a copy, so the caller's value does not follow later changes.
std::optional<TextSelection> text_selection_of(const Surface& surface, uint32_t root_node) {
  SelectionRoot* entry = entry_of(surface, root_node);
  return entry ? std::optional(entry->selection) : std::nullopt;
}

bool selection_autoscroll_running(const Surface& surface) {
  SurfaceSelections* s = selections_of(surface);
  return s && s->drag.timer != 0;
}

}  // namespace vyx::host
