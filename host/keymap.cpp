/*
 * Turns shortcut specs into GTK accelerators on a capture-phase controller at the surface's root
 * view and reports their activations to the engine as view events. set_view_shortcuts replaces the
 * whole set; on_shortcut_activated then checks focus, filters auto-repeat through the shared
 * HeldShortcut, emits the event and waits a short while for the engine's answer. A key-released
 * watch, put on the window at activation, ends the held state. guard_window_accelerator wraps
 * another shortcut action so that it gives way when one of the surface's own triggers matches the
 * same key event.
 */
#include "host/keymap.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/glib/glib_ptr.hpp"
#include "host/glib_box.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"
#include "host/weak_widget.hpp"

namespace vyx::host {

// The shortcut held down now, so that auto-repeat fires it once.
struct HeldShortcut {
  // Any key release seen by the window's watch clears this, not only the release of the shortcut's
  // own key. The id below has a meaning only while this is true.
  bool held = false;
  uint32_t id = 0;
};

// Kept beside the controller so that guard_window_accelerator can test an event against the same
// trigger under the same focus rule.
struct ShortcutTrigger {
  corvanta::glib::ObjectPtr<GtkShortcutTrigger> trigger;
  bool allow_in_text = false;
};

// A surface's shortcuts: the controller on its root view and the release
// watch on its window, both owned by those widgets.
struct ShortcutState {
  WeakWidget root_view;
  // Not owned: once the root view is gone this pointer may dangle, so it may be used only after
  // root_view has been found alive. The same holds for release_watch and watched_window.
  GtkEventController* controller = nullptr;
  std::vector<ShortcutTrigger> triggers;
  WeakWidget watched_window;
  GtkEventController* release_watch = nullptr;
  // Shared because the key-released handler holds its own reference, which stays valid when the
  // surface drops or replaces this state.
  std::shared_ptr<HeldShortcut> held = std::make_shared<HeldShortcut>();
};

namespace {

using corvanta::glib::ObjectPtr;

constexpr uint32_t kKeyCommandEvent = 49;

// GDK knows punctuation by name, so ',' has to become "comma" before it can stand in an
// accelerator. A character without an entry gives nullptr, and its shortcut is then not installed.
const char* character_key_name(char32_t c) {
  switch (c) {
    case ' ': return "space";
    case '\'': return "apostrophe";
    case ',': return "comma";
    case '-': return "minus";
    case '.': return "period";
    case '/': return "slash";
    case ';': return "semicolon";
    case '=': return "equal";
    case '[': return "bracketleft";
    case '\\': return "backslash";
    case ']': return "bracketright";
    case '`': return "grave";
    default: return nullptr;
  }
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the GDK key name without modifiers: function number 5 gives "F5", the character 'a'
// gives "a". An empty result means that the key has no accelerator here.
std::optional<std::string> key_name(const ShortcutSpec& spec) {
  // Indexed by the numeric value of KeyKind, so entries 1 to 14 must keep the order of the
  // enumerators. Slot 0 only fills the place and is never read, since the range check below starts
  // at 1.
  static constexpr const char* kNamed[] = {nullptr, "Return", "Escape", "Tab", "BackSpace", "Delete", "Insert",
                                           "Up", "Down", "Left", "Right", "Home", "End", "Page_Up", "Page_Down"};
  auto kind = static_cast<uint8_t>(spec.key_kind);
  if (spec.key_kind == KeyKind::Function) return "F" + std::to_string(spec.function_number);
  if (kind >= 1 && kind <= 14) return kNamed[kind];
  if (spec.key_kind != KeyKind::Character) return std::nullopt;
  char32_t c = spec.character;
  if (is_ascii_letter(c) || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
  if (const char* name = character_key_name(c)) return name;
  return std::nullopt;
}

// The key value the layout gives the key of `keyval` with Shift held.
std::optional<unsigned> shifted_keyval(GdkDisplay* display, unsigned keyval) {
  if (!display) return std::nullopt;
  GdkKeymapKey* keys = nullptr;
  int count = 0;
  if (!gdk_display_map_keyval(display, keyval, &keys, &count)) return std::nullopt;
  // Several keys or layout groups can produce the same value. Only keys that give it without Shift
  // (level 0) count, and the lowest group wins; within one group the first found stays.
  const GdkKeymapKey* best = nullptr;
  for (int i = 0; i < count; ++i) {
    if (keys[i].level == 0 && (!best || keys[i].group < best->group)) best = &keys[i];
  }
  std::optional<unsigned> result;
  unsigned shifted = 0;
  if (best && gdk_display_translate_key(display, best->keycode, GDK_SHIFT_MASK, best->group, &shifted, nullptr,
                                        nullptr, nullptr)) {
    // A key that Shift leaves unchanged yields no result, and the caller then keeps the plain
    // name.
    if (shifted != keyval && shifted != GDK_KEY_VoidSymbol) result = shifted;
  }
  // GDK hands the array over to the caller. No path returns between the successful lookup and this
  // line, so one free is enough.
  g_free(keys);
  return result;
}

// Return also answers to the keypad's Enter, as GTK's own widgets do.
GtkShortcutTrigger* with_keypad_enter(GtkShortcutTrigger* trigger, const std::string& accel) {
  constexpr std::string_view kReturn = "Return";
  if (!accel.ends_with(kReturn)) return trigger;
  // Only the key name at the end is swapped: "<Control>Return" has 15 characters, the first 9 are
  // kept, and the result is "<Control>KP_Enter".
  const std::string keypad = accel.substr(0, accel.size() - kReturn.size()) + "KP_Enter";
  GtkShortcutTrigger* enter = gtk_shortcut_trigger_parse_string(keypad.c_str());
  // The alternative trigger takes over both references, so the caller must go on with the returned
  // trigger and not use its old one as its own.
  return enter ? gtk_alternative_trigger_new(trigger, enter) : trigger;
}

// Boxed with the GTK action and freed with it. The surface is held weakly, so an action that
// outlives it finds nothing to lock and declines the key.
struct Activation {
  WeakSurface surface;
  uint32_t id;
  bool allow_in_text;
  bool repeat;
};

// The widget owns the controller, so a live widget is what makes the raw pointer usable. With the
// widget gone, the controller must not be touched.
void remove_watch(const WeakWidget& widget, GtkEventController* controller) {
  if (!controller) return;
  if (auto live = widget.get()) gtk_widget_remove_controller(live.get(), controller);
}

// Does nothing when the window is already watched. When the view has moved to another window, the
// old watch is removed first, so only one is recorded at a time.
void install_release_watch(ShortcutState& state, GtkWidget* window) {
  if (state.watched_window.is(window)) return;
  remove_watch(state.watched_window, state.release_watch);
  GtkEventController* watch = gtk_event_controller_key_new();
  // In the capture phase the window sees the release before a focused child can consume it; a
  // missed release would leave the shortcut held and swallow its next press.
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  connect_boxed(watch, "key-released",
                G_CALLBACK(+[](GtkEventControllerKey*, unsigned, unsigned, GdkModifierType, gpointer data) {
                  unbox<std::shared_ptr<HeldShortcut>>(data)->held = false;
                }),
                state.held);
  gtk_widget_add_controller(window, watch);
  state.release_watch = watch;
  state.watched_window.set(window);
}

// How long a key command may keep the next key waiting for the engine's
// answer; past it, the keys go on as they are bound.
constexpr std::chrono::milliseconds kKeyCommandTurnLimit{1000};

// Keys typed quickly reach GTK together, before the engine has answered the
// first: Tab's new focus binds Space only in the engine's next batch, and
// that batch waits behind the keys. So a key command waits for the engine
// to handle it and send what it changed, and applies that here: the next
// key then meets the bindings the command made.
void take_key_command_turn(Surface& surface) {
  // Without an engine, or while the applier is borrowed, only the wait is skipped: the caller has
  // already emitted the key command.
  if (!surface.engine || surface.applier.borrowed()) return;
  struct Turn {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
  };
  // Shared with the barrier callback, which may still run after the wait has timed out and this
  // function has returned. Locals captured by reference would be gone by then.
  auto turn = std::make_shared<Turn>();
  {
    // The inner scope gives the sender back before the wait and before pump_surface runs.
    auto sender = surface.engine_sender.borrow();
    if (!*sender || !(*sender)->barrier([turn] {
          std::lock_guard lock(turn->mutex);
          turn->done = true;
          turn->answered.notify_all();
        })) {
      return;
    }
  }
  {
    std::unique_lock lock(turn->mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups. On a timeout nothing is pumped here. The scope releases the lock before the pump.
    if (!turn->answered.wait_for(lock, kKeyCommandTurnLimit, [&] { return turn->done; })) return;
  }
  pump_surface(surface);
}

// FALSE lets GTK offer the key elsewhere. TRUE consumes it, also for a suppressed repeat, so that
// a held shortcut does not leak into the focused widget.
gboolean on_shortcut_activated(GtkWidget*, GVariant*, gpointer data) {
  const auto& a = unbox<Activation>(data);
  auto surface = a.surface.lock();
  if (!surface || !focus_inside_root(*surface, a.allow_in_text)) return FALSE;
  if (!surface->shortcuts) return FALSE;
  ShortcutState& state = *surface->shortcuts;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(surface->root()));
  // Looked up at each activation because the root view may have been moved to another window since
  // the last one.
  if (root && GTK_IS_WINDOW(root)) install_release_watch(state, GTK_WIDGET(root));
  HeldShortcut& held = *state.held;
  // Holding shortcut 7 without `repeat`: the first press finds nothing held and fires, and further
  // presses find 7 held and are swallowed. Shortcut 8 pressed before a release has another id, so
  // it fires and takes the place of 7.
  if (a.repeat || !held.held || held.id != a.id) {
    held = {true, a.id};
    emit_view_event(*surface, 1, kKeyCommandEvent, vyx::Value(static_cast<double>(a.id)));
    // Last: the engine's answer may replace these shortcuts and their state.
    take_key_command_turn(*surface);
  }
  return TRUE;
}

// Built in place: it registers the address of its weak controller pointer.
struct Guard {
  Guard(WeakSurface owner, GtkEventController* watched, ObjectPtr<GtkShortcutAction> action)
      : surface(std::move(owner)), controller(watched), wrapped(std::move(action)) {
    // GObject sets the pointer to null when the controller dies, so the callback can test it
    // instead of reading a stale address.
    g_object_add_weak_pointer(G_OBJECT(controller), reinterpret_cast<gpointer*>(&controller));
  }
  ~Guard() {
    // If the controller outlives the guard, the registration has to go, or GObject would later
    // write null into freed memory.
    if (controller) g_object_remove_weak_pointer(G_OBJECT(controller), reinterpret_cast<gpointer*>(&controller));
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  WeakSurface surface;
  GtkEventController* controller = nullptr;  // weak pointer
  ObjectPtr<GtkShortcutAction> wrapped;
};

}  // namespace

// With '=' and Shift on a US layout, "equal" becomes "plus" and the result is "<Shift>plus", since
// the key event carries the shifted value. Letters keep their name: Control, Shift and 'a' give
// "<Control><Shift>a". Without a display the unshifted name stays.
std::optional<std::string> shortcut_accelerator(const ShortcutSpec& spec, GdkDisplay* display) {
  std::optional<std::string> name = key_name(spec);
  if (!name) return std::nullopt;
  unsigned keyval = gdk_keyval_from_name(name->c_str());
  bool letter = spec.key_kind == KeyKind::Character && is_ascii_letter(spec.character);
  if (spec.shift && !letter && keyval != GDK_KEY_VoidSymbol) {
    if (auto shifted = shifted_keyval(display, keyval)) {
      if (const char* shifted_name = gdk_keyval_name(*shifted)) name = shifted_name;
    }
  }
  std::string accel;
  if (spec.control) accel += "<Control>";
  if (spec.alt) accel += "<Alt>";
  if (spec.shift) accel += "<Shift>";
  if (spec.meta) accel += "<Super>";
  return accel + *name;
}

void clear_view_shortcuts(Surface& surface) {
  // Moving the pointer out first leaves the surface without shortcuts while the controllers are
  // removed, and the local reference keeps the state alive until the end. A second call finds null
  // and returns.
  std::shared_ptr<ShortcutState> state = std::move(surface.shortcuts);
  if (!state) return;
  remove_watch(state->root_view, state->controller);
  remove_watch(state->watched_window, state->release_watch);
  state->held->held = false;
}

// A null or empty list just clears the old set. Specs whose key has no name or whose accelerator
// GTK cannot parse are skipped, and the others still go in.
void set_view_shortcuts(Surface& surface, const std::shared_ptr<const std::vector<ShortcutSpec>>& specs) {
  clear_view_shortcuts(surface);
  if (!specs || specs->empty()) return;
  GtkWidget* root_view = GTK_WIDGET(surface.root());
  surface.shortcuts = std::make_shared<ShortcutState>();
  ShortcutState& state = *surface.shortcuts;
  GtkEventController* controller = gtk_shortcut_controller_new();
  // With global scope the shortcuts are tried wherever the focus is in the window, which is why
  // the callback has to check the focus itself.
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_GLOBAL);
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  GdkDisplay* display = gtk_widget_get_display(root_view);
  // Last first: of two equal accelerators the later one is installed first.
  for (auto spec = specs->rbegin(); spec != specs->rend(); ++spec) {
    std::optional<std::string> accel = shortcut_accelerator(*spec, display);
    if (!accel) continue;
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(accel->c_str());
    if (!trigger) continue;
    if (spec->key_kind == KeyKind::Return) trigger = with_keypad_enter(trigger, *accel);
    // gtk_shortcut_new below takes over the trigger, so the list needs a reference of its own,
    // taken before that call.
    state.triggers.push_back({ObjectPtr<GtkShortcutTrigger>(GTK_SHORTCUT_TRIGGER(g_object_ref(trigger))),
                              spec->allow_in_text});
    GtkShortcutAction* action = gtk_callback_action_new(
        on_shortcut_activated,
        GBox<Activation>::make(Activation{surface.weak_from_this(), spec->id, spec->allow_in_text, spec->repeat}),
        GBox<Activation>::free);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), gtk_shortcut_new(trigger, action));
  }
  // The root view owns the controller from here on. The two lines after it record what
  // clear_view_shortcuts needs to remove it again.
  gtk_widget_add_controller(root_view, controller);
  state.controller = controller;
  state.root_view.set(root_view);
}

// No focus at all counts as inside. Focus outside the root view's subtree refuses the key. Within
// it, anything that is not a VyxView, such as a native text field, passes only with allow_in_text.
bool focus_inside_root(Surface& surface, bool allow_in_text) {
  GtkWidget* root_view = GTK_WIDGET(surface.root());
  GtkRoot* root = gtk_widget_get_root(root_view);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (!focus) return true;
  if (focus != root_view && !gtk_widget_is_ancestor(focus, root_view)) return false;
  return allow_in_text || VYX_IS_VIEW(focus);
}

// Returns a new action that belongs to the caller. The guard takes its own reference to `wrapped`,
// so the caller's reference is left as it was.
GtkShortcutAction* guard_window_accelerator(Surface& surface, GtkShortcutController* controller,
                                            GtkShortcutAction* wrapped) {
  gpointer guard = GBox<Guard>::emplace(surface.weak_from_this(), GTK_EVENT_CONTROLLER(controller),
                                        ObjectPtr<GtkShortcutAction>(GTK_SHORTCUT_ACTION(g_object_ref(wrapped))));
  return gtk_callback_action_new(
      [](GtkWidget* widget, GVariant* args, gpointer data) -> gboolean {
        auto& g = unbox<Guard>(data);
        auto surface = g.surface.lock();
        // GTK has a current event only while the controller is handling one. An activation without
        // an event skips the comparison and goes straight to the wrapped action.
        GdkEvent* event = g.controller ? gtk_event_controller_get_current_event(g.controller) : nullptr;
        if (surface && event && surface->shortcuts) {
          for (const ShortcutTrigger& t : surface->shortcuts->triggers) {
            // Partial matches count too, since only GDK_KEY_MATCH_NONE is ruled out. The focus
            // test is the one on_shortcut_activated uses, so the guard yields only where that
            // callback would pass the same test.
            if (gtk_shortcut_trigger_trigger(t.trigger.get(), event, FALSE) != GDK_KEY_MATCH_NONE &&
                focus_inside_root(*surface, t.allow_in_text)) {
              return FALSE;  // the surface's own shortcut takes the key
            }
          }
        }
        return gtk_shortcut_action_activate(g.wrapped.get(), GtkShortcutActionFlags(0), widget, args);
      },
      guard, GBox<Guard>::free);
}

}  // namespace vyx::host
