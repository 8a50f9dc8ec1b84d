/*
 * Turns back input from keys, a mouse button or a scheduled idle call into a single navigation
 * step. With layers open, the step belongs to the top layer: its innermost container with history
 * goes back, or else the layer is asked to close. Without layers the root may receive the press as
 * an event, and otherwise the innermost container on the surface goes back. The navigation state
 * stays borrowed for the whole step, so input arriving meanwhile is refused or dropped. Event
 * handlers hold the surface weakly and do nothing once it is gone.
 */
#include "host/navigation/nav_back.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/gtk/glib_box.hpp"
#include "host/navigation/navigation.hpp"
#include "host/navigation/nav_transitions.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/widget_tree.hpp"

namespace vyx::host {

namespace {

void emit(Surface& surface, uint32_t node, ViewEventKind kind, Value value = Value()) {
  emit_view_event(surface, node, static_cast<uint32_t>(kind), std::move(value));
}

VyxView* child_screen(VyxView* container, uint32_t id) {
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(container)); c; c = gtk_widget_get_next_sibling(c)) {
    if (!VYX_IS_VIEW(c)) continue;
    auto s = view_state(VYX_VIEW(c));
    if (s->kind == ViewKind::NavigationScreen && s->node_id == id) return VYX_VIEW(c);
  }
  return nullptr;
}

bool intercepts_back(const NavState& state, uint32_t screen) {
  auto it = state.screens.find(screen);
  return it != state.screens.end() && it->second.options.options[6] != 0;
}

// Returns true on each path, so the back press counts as handled even when nothing is popped.
// Running screen transitions of this container are finished first, so the step starts from a
// settled history.
bool container_step(NavState& state, Surface& surface, uint32_t target) {
  finish_transitions_where(state, surface, [&](const NavTransition& tr) {
    return tr.is_screen() && tr.container() && node_of(tr.container()) == target;
  });
  auto it = state.containers.find(target);
  if (it == state.containers.end() || it->second.history.back.empty()) return true;
  NavContainer& c = it->second;
  const uint32_t top = c.history.back.back();
  if (auto s = state.screens.find(top); s != state.screens.end()) {
    // Listening and intercepting are separate: a screen that only has the event in its mask is
    // notified and still popped, while a nonzero option 6 stops the pop.
    if (view_state(s->second.screen.get())->event_mask.has(ViewEventKind::BackRequest)) {
      emit(surface, top, ViewEventKind::BackRequest);
    }
    // The application handles this step itself.
    if (s->second.options.options[6] != 0) return true;
  }
  // Reading history.back.back() below needs at least one screen left. navigate_back only picks a
  // container with a single screen when that screen intercepts, and that case has returned above.
  // With back as [4, 7], 7 is popped and 4 revealed.
  const std::optional<uint32_t> popped = c.history.go_back();
  if (!popped) return true;
  VyxView* container = c.container.get();
  VyxView* revealed = child_screen(container, c.history.back.back());
  if (revealed && c.paintable) {
    gtk_widget_paintable_set_widget(GTK_WIDGET_PAINTABLE(c.paintable.get()), GTK_WIDGET(revealed));
    c.shown_id = c.history.back.back();
  }
  const bool reduce = surface.display.reduce_motion;
  NavAnimation anim = default_nav_animation(reduce);
  const NavEffect* effect = nullptr;
  if (auto s = state.screens.find(*popped); s != state.screens.end()) {
    // Unknown kinds go back like the default.
    const uint8_t kind = screen_animation_kind(s->second);
    anim = nav_animation(kind > 2 ? 0 : kind, reduce);
    effect = nav_effect(state, surface, *popped);
  }
  VyxView* outgoing = child_screen(container, *popped);
  if (outgoing && (anim.duration_ms || effect)) {
    // GTK does not map a child whose child-visible flag is off, so the revealed screen is switched
    // on before the outgoing one starts to move.
    if (revealed) gtk_widget_set_child_visible(GTK_WIDGET(revealed), TRUE);
    NavTransition tr;
    tr.kind = PopTransition{ref_view(outgoing), 1, *popped, ref_view(container), ref_view(revealed)};
    // An effect can run with a zero duration; the transition then takes the Slide style.
    tr.style = anim.duration_ms ? anim.style : NavStyle::Slide;
    start_transition(state, surface, anim.duration_ms, std::move(tr), effect);
  } else {
    show_top_screen(state, target);
    emit(surface, *popped, ViewEventKind::Dismiss);
  }
  return true;
}

}  // namespace

// A container qualifies when it is mapped, lies inside `layer` if one is given, and has more than
// one screen or a single one that intercepts back. The second loop rejects a candidate that
// contains another. If A contains B and both qualify, B is chosen; if B has one plain screen, A
// is. Among unrelated candidates the first in map order wins.
std::optional<uint32_t> innermost_back_container(NavState& state, VyxView* layer) {
  std::vector<std::pair<uint32_t, GtkWidget*>> candidates;
  for (auto& [id, c] : state.containers) {
    GtkWidget* view = GTK_WIDGET(c.container.get());
    if (!gtk_widget_get_mapped(view)) continue;
    if (layer && !gtk_widget_is_ancestor(view, GTK_WIDGET(layer))) continue;
    const auto& back = c.history.back;
    if (back.size() > 1 || (back.size() == 1 && intercepts_back(state, back.front()))) candidates.emplace_back(id, view);
  }
  for (const auto& [id, view] : candidates) {
    const bool outer = std::ranges::any_of(candidates, [&](const auto& other) {
      return other.second != view && gtk_widget_is_ancestor(other.second, view);
    });
    if (!outer) return id;
  }
  return std::nullopt;
}

std::pair<bool, uint32_t> innermost_back_target(NavState& state, bool within_layer, uint32_t layer_id) {
  VyxView* restriction = nullptr;
  if (within_layer) {
    auto it = state.layers.find(layer_id);
    if (it != state.layers.end()) restriction = it->second.layer.get();
  }
  auto found = innermost_back_container(state, restriction);
  return found ? std::pair{true, *found} : std::pair{false, 0u};
}

// Returns false only when no layer is open and no container can go back. With a layer open the
// press is always consumed: the layer gets RequestClose, and it is closed here only if its option
// 1 equals 1; otherwise closing is left to the application.
bool navigate_back(NavState& state, Surface& surface) {
  std::optional<uint32_t> target;
  if (!state.layer_stack.empty()) {
    const uint32_t top = state.layer_stack.back();
    auto it = state.layers.find(top);
    target = innermost_back_container(state, it != state.layers.end() ? it->second.layer.get() : nullptr);
    if (!target) {
      emit(surface, top, ViewEventKind::RequestClose, Value(ValueObject{{"reason", Value(std::string("cancel"))}}));
      if (it != state.layers.end() && it->second.options[1] == 1 && it->second.layer) {
        it->second.dismissed_by_back = true;
        // Sent before the close, which is told so through dismiss_sent and does not send a second
        // Dismiss.
        emit(surface, top, ViewEventKind::Dismiss);
        close_nav_layer(state, surface, top, true);
      }
      return true;
    }
  } else {
    target = innermost_back_container(state, nullptr);
    if (!target) return false;
  }
  return container_step(state, surface, *target);
}

// Layer transitions carrying an effect are finished for every layer, and a show transition only
// for this one. The id leaves the stack even when the layer has no record or view.
void close_nav_layer(NavState& state, Surface& surface, uint32_t layer_id, bool dismiss_sent) {
  finish_transitions_where(state, surface, [&](const NavTransition& tr) {
    if (!tr.is_layer()) return false;
    if (tr.effect) return true;
    auto* show = std::get_if<LayerShowTransition>(&tr.kind);
    return show && node_of(show->layer.get()) == layer_id;
  });
  std::erase(state.layer_stack, layer_id);
  const NavEffect* effect = nav_effect(state, surface, layer_id);
  auto it = state.layers.find(layer_id);
  if (it == state.layers.end() || !it->second.layer) return;
  NavLayer& r = it->second;
  // With the view moved out of the record, a second close of the same layer stops at the check
  // above.
  ViewPtr view = std::move(r.layer);
  PaintablePtr paintable = std::move(r.paintable);
  corvanta::glib::ObjectPtr<GtkWidget> focus = r.focus_memory.get();
  r.focus_memory.set(nullptr);
  const uint8_t kind = layer_animation_kind(r);
  const NavAnimation anim = nav_animation(kind, surface.display.reduce_motion);
  const Rect frame = view_state(view.get())->frame;
  GtkWidget* widget = GTK_WIDGET(view.get());
  // Read before detaching, because a detached widget is no longer mapped and no picture would be
  // taken.
  const bool mapped = gtk_widget_get_mapped(widget);
  // The picture is taken while the layer is still where it was drawn.
  RenderNodePtr picture;
  if ((anim.duration_ms || effect) && paintable && mapped) {
    refresh_widget_paintable(paintable.get(), widget);
    picture = paintable_picture(paintable.get(), frame.width, frame.height);
  }
  paintable.reset();
  if (gtk_widget_get_parent(widget)) {
    // Focus has to leave the layer before it is detached: the restore below acts only when the
    // window has no focus widget.
    release_focus_within(widget);
    detach_view(view.get());
  }
  reset_to_rest(view.get());
  update_layer_focusability(state, surface);

  GtkWidget* root = GTK_WIDGET(surface.root());
  GtkRoot* top = gtk_widget_get_root(root);
  // The remembered widget may have left the surface while the layer was open, so it must still be
  // under the root.
  if (focus && top && GTK_IS_WINDOW(top) && !gtk_root_get_focus(top) && gtk_widget_is_ancestor(focus.get(), root)) {
    // A plain focus grab selects all the text in these widgets; these variants keep the user's
    // selection.
    if (GTK_IS_TEXT(focus.get())) {
      gtk_text_grab_focus_without_selecting(GTK_TEXT(focus.get()));
    } else if (GTK_IS_ENTRY(focus.get())) {
      gtk_entry_grab_focus_without_selecting(GTK_ENTRY(focus.get()));
    } else {
      gtk_widget_grab_focus(focus.get());
    }
  }

  if (picture) {
    // The ghost shows the picture in place of the detached layer during the hide, and takes
    // neither pointer input nor focus.
    NavLayerPtr ghost(VYX_NAV_LAYER(g_object_ref_sink(vyx_nav_layer_new())));
    gtk_widget_set_can_target(GTK_WIDGET(ghost.get()), FALSE);
    gtk_widget_set_focusable(GTK_WIDGET(ghost.get()), FALSE);
    nav_layer_set_node(ghost.get(), std::move(picture));
    NavTransition tr;
    // The first value is 1 only when Dismiss is still owed; this path does not emit it here.
    tr.kind = LayerHideTransition{dismiss_sent ? 0u : 1u, layer_id, std::move(ghost), frame};
    tr.style = anim.duration_ms ? anim.style : NavStyle::Slide;
    start_transition(state, surface, anim.duration_ms, std::move(tr), effect);
  } else if (!dismiss_sent) {
    emit(surface, layer_id, ViewEventKind::Dismiss);
  }
}

// A back press that arrives while the state is borrowed returns false instead of borrowing twice.
// When the root listens for BackPress and no layer is open, the event replaces the step and no
// container goes back.
bool run_back_action(Surface& surface) {
  if (surface.navigation.borrowed()) return false;
  auto state = surface.navigation.borrow_mut();
  if (state->layer_stack.empty() && view_state(surface.root())->event_mask.has(ViewEventKind::BackPress)) {
    emit(surface, 1, ViewEventKind::BackPress);
    return true;
  }
  return navigate_back(*state, surface);
}

bool handle_back_key(Surface& surface, GtkWidget* window, unsigned keyval, unsigned modifiers) {
  // Masking drops Caps Lock and Num Lock, so they do not block the shortcuts. Alt+Left matches,
  // while Ctrl+Alt+Left does not.
  const unsigned mods = modifiers & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
  switch (keyval) {
    case GDK_KEY_Escape: {
      if (mods) return false;
      GtkWidget* focus = GTK_IS_ROOT(window) ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
      if (focus && (GTK_IS_TEXT_VIEW(focus) || GTK_IS_EDITABLE(focus))) {
        // The first Escape only leaves the text field.
        gtk_root_set_focus(GTK_ROOT(window), nullptr);
        return true;
      }
      return run_back_action(surface);
    }
    case GDK_KEY_Back: return mods == 0 && run_back_action(surface);
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return mods == GDK_ALT_MASK && run_back_action(surface);
    default: return false;
  }
}

namespace {

gboolean back_key_pressed(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                          gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface) return FALSE;
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  return handle_back_key(*surface, window, keyval, state);
}

void back_button_pressed(GtkGestureClick* gesture, int, double, double, gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface) return;
  // The sequence is claimed only when the press was used, so otherwise other gestures can still
  // handle it.
  if (run_back_action(*surface)) gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

// Each call adds another pair of controllers, so a window should get them once. The window takes
// ownership of both. They run in the default bubble phase, so a focused widget can consume a key
// first.
void install_back_controllers(Surface& surface, GtkWindow* window) {
  // The window may outlive the surface: the controllers hold it weakly.
  GtkEventController* keys = gtk_event_controller_key_new();
  connect_boxed(keys, "key-pressed", G_CALLBACK(back_key_pressed), surface.weak_from_this());
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 8);
  connect_boxed(click, "pressed", G_CALLBACK(back_button_pressed), surface.weak_from_this());
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(click));
}

namespace {

gboolean run_scheduled_back(gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface || surface->navigation.borrowed()) return G_SOURCE_REMOVE;
  auto state = surface->navigation.borrow_mut();
  // Skips run_back_action, so the root gets no BackPress and the step itself runs.
  navigate_back(*state, *surface);
  return G_SOURCE_REMOVE;
}

struct BackFocusAction {
  WeakSurface surface;
  // Only the pointer is stored, so the string must outlive the idle call; a literal does.
  const char* action;
};

gboolean run_back_focus_action(gpointer data) {
  const auto& request = unbox<BackFocusAction>(data);
  auto surface = request.surface.lock();
  if (!surface) return G_SOURCE_REMOVE;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(surface->root()));
  if (!root || !GTK_IS_WINDOW(root)) return G_SOURCE_REMOVE;
  // The target is whatever has focus when the idle call runs, not when the action was posted.
  GtkWidget* focus = gtk_root_get_focus(root);
  if (!focus) return G_SOURCE_REMOVE;
  gtk_widget_activate_action_variant(focus, request.action, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Deferring lets a caller that holds the navigation state release it first. If it is still
// borrowed when the idle call runs, the request is dropped without a retry.
void schedule_back(Surface& surface) {
  idle_boxed(G_PRIORITY_DEFAULT_IDLE, run_scheduled_back, surface.weak_from_this());
}

void post_focus_action(Surface& surface, const char* action) {
  idle_boxed(G_PRIORITY_DEFAULT_IDLE, run_back_focus_action, BackFocusAction{surface.weak_from_this(), action});
}

}  // namespace vyx::host
