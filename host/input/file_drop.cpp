/*
 * Turns GTK file drags over a surface into FileDragEnter, FileDragLeave and FileDrop events for
 * the view under the pointer. install_file_drop keeps the set of interested nodes and attaches a
 * drop target to the root view when the first appears, removing it with the last. The target's
 * signal handlers find the surface through the root, hit-test the pointer and hand the result to
 * set_drag_over_view, which pairs leaves with enters. The shared state hangs on surface.file_drop,
 * is created on first use and is given up by teardown_file_drop.
 */
#include "host/input/file_drop.hpp"

#include <gtk/gtk.h>


#include "host/input/input.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"

namespace vyx::host {

// The surface's drop target and the view a drag hovers over.
struct DropState {
  DropInterest interest;
  corvanta::glib::ObjectPtr<GtkDropTarget> target;
  // Weak, because the root view can be destroyed before the target is removed; remove_target then
  // has nothing to detach.
  WeakWidget target_widget;
  // Empty while the pointer is over no view that would take the files.
  ViewPtr drag_over;
};

namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ObjectPtr;

DropState& drop_state(Surface& surface) {
  if (!surface.file_drop) surface.file_drop = std::make_shared<DropState>();
  return *surface.file_drop;
}

void emit_if_wanted(Surface& surface, VyxView* view, ViewEventKind kind, Value value = {}) {
  uint32_t node;
  {
    // The inner scope lets go of the view state before the event is emitted; only the node id is
    // carried out.
    auto s = view_state(view);
    if (!s->event_mask.has(kind)) return;
    node = s->node_id;
  }
  emit_view_event(surface, node, static_cast<uint32_t>(kind), std::move(value));
}

// The target's handlers are connected with the root view, whose death takes
// them along; the surface may be gone before it.
std::shared_ptr<Surface> drop_target_surface(gpointer root) { return view_surface(VYX_VIEW(root)); }

// Serves both enter and motion, so the view is looked up again at each pointer move. An action of
// 0 tells GTK that a drop is not possible here.
GdkDragAction on_hover(GtkDropTarget*, double x, double y, gpointer data) {
  auto surface = drop_target_surface(data);
  if (!surface) return static_cast<GdkDragAction>(0);
  return file_drag_hover(*surface, static_cast<float>(x), static_cast<float>(y)) ? GDK_ACTION_COPY
                                                                                 : static_cast<GdkDragAction>(0);
}

void on_leave(GtkDropTarget*, gpointer data) {
  if (auto surface = drop_target_surface(data)) file_drag_leave(*surface);
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto surface = drop_target_surface(data);
  return surface && file_drop_value(*surface, value, static_cast<float>(x), static_cast<float>(y));
}

// Empties the state before detaching the controller, and local references keep both objects alive
// until the call is done. Without a target it does nothing.
void remove_target(DropState& state) {
  ObjectPtr<GtkDropTarget> target = std::move(state.target);
  ObjectPtr<GtkWidget> widget = state.target_widget.get();
  state.target_widget.set(nullptr);
  if (target && widget) gtk_widget_remove_controller(widget.get(), GTK_EVENT_CONTROLLER(target.get()));
}

}  // namespace

// Reports only real transitions. From an empty set, adding 7 gives First, adding 9 gives Other,
// adding 7 again gives None, removing 9 gives Other and removing 7 gives Last.
DropInterest::Change DropInterest::set(uint32_t node, bool wants) {
  if (wants) {
    if (!nodes_.insert(node).second) return Change::None;
    return nodes_.size() == 1 ? Change::First : Change::Other;
  }
  if (!nodes_.erase(node)) return Change::None;
  return nodes_.empty() ? Change::Last : Change::Other;
}

void install_file_drop(Surface& surface, uint32_t node, bool wants) {
  DropState& state = drop_state(surface);
  const DropInterest::Change change = state.interest.set(node, wants);
  if (change == DropInterest::Change::First) {
    remove_target(state);
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    auto* controller = GTK_EVENT_CONTROLLER(target);
    // In the capture phase the root sees the drag before the widgets below it do.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    gtk_drop_target_set_preload(target, TRUE);
    GtkWidget* root = GTK_WIDGET(surface.root());
    g_signal_connect_object(target, "enter", G_CALLBACK(on_hover), root, GConnectFlags(0));
    g_signal_connect_object(target, "motion", G_CALLBACK(on_hover), root, GConnectFlags(0));
    g_signal_connect_object(target, "leave", G_CALLBACK(on_leave), root, GConnectFlags(0));
    g_signal_connect_object(target, "drop", G_CALLBACK(on_drop), root, GConnectFlags(0));
    // gtk_widget_add_controller takes over the reference from gtk_drop_target_new, so the state
    // needs one of its own.
    state.target.reset(GTK_DROP_TARGET(g_object_ref(target)));
    gtk_widget_add_controller(GTK_WIDGET(surface.root()), controller);
    state.target_widget.set(GTK_WIDGET(surface.root()));
  } else if (change == DropInterest::Change::Last) {
    remove_target(state);
    set_drag_over_view(surface, nullptr);
  }
  // Covers a hovered node that loses interest while others keep theirs. After the Last branch
  // drag_over is already empty, so no second leave follows.
  if (!wants && state.drag_over && view_state(state.drag_over.get())->node_id == node) {
    set_drag_over_view(surface, nullptr);
  }
}

void set_drag_over_view(Surface& surface, VyxView* view) {
  DropState& state = drop_state(surface);
  // Compares node ids, so motion within one view emits nothing.
  if (state.drag_over && view && view_state(state.drag_over.get())->node_id == view_state(view)->node_id) return;
  if (ViewPtr old = std::move(state.drag_over)) emit_if_wanted(surface, old.get(), ViewEventKind::FileDragLeave);
  if (!view) return;
  emit_if_wanted(surface, view, ViewEventKind::FileDragEnter);
  // Set after the event, which cannot re-enter here: emission only queues.
  drop_state(surface).drag_over = ref_view(view);
}

bool drop_target_at(Surface& surface, const std::vector<std::string>& paths, float x, float y) {
  ViewPtr target = file_drop_target_at(surface, x, y);
  if (!target || paths.empty()) {
    set_drag_over_view(surface, nullptr);
    return false;
  }
  // Does nothing if hovering already chose this view; otherwise the view gets its enter before the
  // drop. The order is thus enter, drop, leave.
  set_drag_over_view(surface, target.get());
  ValueList list;
  for (const std::string& p : paths) list.emplace_back(p);
  emit_if_wanted(surface, target.get(), ViewEventKind::FileDrop,
                 Value(ValueObject{{"paths", Value(std::move(list))},
                                   {"x", Value(static_cast<double>(x))},
                                   {"y", Value(static_cast<double>(y))}}));
  set_drag_over_view(surface, nullptr);
  return true;
}

bool file_drag_hover(Surface& surface, float x, float y) {
  ViewPtr target = file_drop_target_at(surface, x, y);
  set_drag_over_view(surface, target.get());
  return static_cast<bool>(target);
}

void file_drag_leave(Surface& surface) { set_drag_over_view(surface, nullptr); }

bool file_drop_value(Surface& surface, const GValue* value, float x, float y) {
  GdkFileList* list = value && G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)
                          ? static_cast<GdkFileList*>(g_value_get_boxed(value))
                          : nullptr;
  if (!list) {
    set_drag_over_view(surface, nullptr);
    return false;
  }
  std::vector<std::string> paths;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* l = files; l; l = l->next) {
    CharPtr path(g_file_get_path(G_FILE(l->data)));
    // Files without a local path are skipped. If none remains, drop_target_at refuses the drop.
    if (path) paths.emplace_back(path.get());
  }
  // Frees only the list cells; the files still belong to the GdkFileList.
  g_slist_free(files);
  return drop_target_at(surface, paths, x, y);
}

void teardown_file_drop(Surface& surface) {
  // Taking the state off the surface first makes a repeated call harmless. The leave below is
  // emitted directly because set_drag_over_view would create a new state.
  std::shared_ptr<DropState> state = std::move(surface.file_drop);
  if (!state) return;
  remove_target(*state);
  // The leave is dropped quietly when the engine has already stopped.
  if (ViewPtr old = std::move(state->drag_over)) emit_if_wanted(surface, old.get(), ViewEventKind::FileDragLeave);
}

bool has_file_drop_target(const Surface& surface) { return surface.file_drop && surface.file_drop->target; }

size_t file_drop_interest_count(const Surface& surface) {
  return surface.file_drop ? surface.file_drop->interest.count() : 0;
}

}  // namespace vyx::host
