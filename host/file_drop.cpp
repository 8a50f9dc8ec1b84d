#include "host/file_drop.hpp"

#include <gtk/gtk.h>

#include <map>

#include "host/input/input.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"
#include "host/weak_widget.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ObjectPtr;

struct DropState {
  DropInterest interest;
  ObjectPtr<GtkDropTarget> target;
  WeakWidget target_widget;
  ViewPtr drag_over;
};

std::map<uint64_t, DropState>& drop_states() {
  static std::map<uint64_t, DropState> states;
  return states;
}

DropState* find_state(uint64_t id) {
  auto it = drop_states().find(id);
  return it == drop_states().end() ? nullptr : &it->second;
}

void emit_if_wanted(Surface& surface, VyxView* view, ViewEventKind kind, Value value = {}) {
  uint32_t node;
  {
    auto s = view_state(view);
    if (!s->event_mask.has(kind)) return;
    node = s->node_id;
  }
  emit_view_event(surface, node, static_cast<uint32_t>(kind), std::move(value));
}

std::shared_ptr<Surface> surface_of(gpointer data) {
  return find_surface(static_cast<uint64_t>(GPOINTER_TO_SIZE(data)));
}

GdkDragAction on_hover(GtkDropTarget*, double x, double y, gpointer data) {
  auto surface = surface_of(data);
  if (!surface) return static_cast<GdkDragAction>(0);
  return file_drag_hover(*surface, static_cast<float>(x), static_cast<float>(y)) ? GDK_ACTION_COPY
                                                                                 : static_cast<GdkDragAction>(0);
}

void on_leave(GtkDropTarget*, gpointer data) {
  if (auto surface = surface_of(data)) file_drag_leave(*surface);
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto surface = surface_of(data);
  return surface && file_drop_value(*surface, value, static_cast<float>(x), static_cast<float>(y));
}

void remove_target(DropState& state) {
  ObjectPtr<GtkDropTarget> target = std::move(state.target);
  ObjectPtr<GtkWidget> widget = state.target_widget.get();
  state.target_widget.set(nullptr);
  if (target && widget) gtk_widget_remove_controller(widget.get(), GTK_EVENT_CONTROLLER(target.get()));
}

}  // namespace

DropInterest::Change DropInterest::set(uint32_t node, bool wants) {
  if (wants) {
    if (!nodes_.insert(node).second) return Change::None;
    return nodes_.size() == 1 ? Change::First : Change::Other;
  }
  if (!nodes_.erase(node)) return Change::None;
  return nodes_.empty() ? Change::Last : Change::Other;
}

void install_file_drop(Surface& surface, uint32_t node, bool wants) {
  DropState& state = drop_states()[surface.id()];
  const DropInterest::Change change = state.interest.set(node, wants);
  if (change == DropInterest::Change::First) {
    remove_target(state);
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    auto* controller = GTK_EVENT_CONTROLLER(target);
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    gtk_drop_target_set_preload(target, TRUE);
    gpointer id = GSIZE_TO_POINTER(surface.id());
    g_signal_connect(target, "enter", G_CALLBACK(on_hover), id);
    g_signal_connect(target, "motion", G_CALLBACK(on_hover), id);
    g_signal_connect(target, "leave", G_CALLBACK(on_leave), id);
    g_signal_connect(target, "drop", G_CALLBACK(on_drop), id);
    state.target.reset(GTK_DROP_TARGET(g_object_ref(target)));
    gtk_widget_add_controller(GTK_WIDGET(surface.root()), controller);
    state.target_widget.set(GTK_WIDGET(surface.root()));
  } else if (change == DropInterest::Change::Last) {
    remove_target(state);
    set_drag_over_view(surface, nullptr);
  }
  if (!wants && state.drag_over && view_state(state.drag_over.get())->node_id == node) {
    set_drag_over_view(surface, nullptr);
  }
}

void set_drag_over_view(Surface& surface, VyxView* view) {
  DropState& state = drop_states()[surface.id()];
  if (state.drag_over && view && view_state(state.drag_over.get())->node_id == view_state(view)->node_id) return;
  if (ViewPtr old = std::move(state.drag_over)) emit_if_wanted(surface, old.get(), ViewEventKind::FileDragLeave);
  if (!view) return;
  emit_if_wanted(surface, view, ViewEventKind::FileDragEnter);
  // Set after the event, which cannot re-enter here: emission only queues.
  drop_states()[surface.id()].drag_over = ref_view(view);
}

bool drop_target_at(Surface& surface, const std::vector<std::string>& paths, float x, float y) {
  ViewPtr target = file_drop_target_at(surface, x, y);
  if (!target || paths.empty()) {
    set_drag_over_view(surface, nullptr);
    return false;
  }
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
    if (path) paths.emplace_back(path.get());
  }
  g_slist_free(files);
  return drop_target_at(surface, paths, x, y);
}

void teardown_file_drop(uint64_t surface_id) {
  DropState* state = find_state(surface_id);
  if (!state) return;
  remove_target(*state);
  if (ViewPtr old = std::move(state->drag_over)) {
    // The leave is dropped quietly when the engine has already stopped.
    if (auto surface = find_surface(surface_id)) emit_if_wanted(*surface, old.get(), ViewEventKind::FileDragLeave);
  }
  drop_states().erase(surface_id);
}

bool has_file_drop_target(uint64_t surface_id) {
  DropState* state = find_state(surface_id);
  return state && state->target;
}

size_t file_drop_interest_count(uint64_t surface_id) {
  DropState* state = find_state(surface_id);
  return state ? state->interest.count() : 0;
}

}  // namespace vyx::host
