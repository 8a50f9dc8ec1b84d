// The application menu, its menu bar and accelerators, and popup menus.
#include <gtk/gtk.h>

#include <array>
#include <cmath>

#include "host/window/chrome.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/input/input.hpp"
#include "host/input/keymap.hpp"
#include "host/surface.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::ObjectPtr;
using vyx::MenuRole;

// A chosen item and a closed popup are both emitted under this event at node 1, and the payload
// tells them apart: an id alone, or id 0 together with "closed".
constexpr uint32_t kMenuEvent = 50;

// Labels of the roles the host fills in when an item names none; empty for
// the roles this desktop leaves out.
constexpr std::array<const char*, vyx::kMenuRoleCount> kRoleLabels = {
    "", "", "", "", "Quit", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Minimize", "Zoom",
    "Toggle Full Screen", "Close"};

// The focused widget's own actions behind Undo … SelectAll.
constexpr std::array<const char*, 6> kFocusActions = {"text.undo",       "text.redo",       "clipboard.cut",
                                                      "clipboard.copy",  "clipboard.paste", "selection.select-all"};

// build_menu_model drops these roles before it calls action_item, so they get neither an action
// nor a number.
bool left_out(MenuRole role) {
  return role == MenuRole::About || role == MenuRole::Hide || role == MenuRole::HideOthers || role == MenuRole::ShowAll;
}

// Relies on Undo through SelectAll standing together in the enum, in the order of kFocusActions,
// since activate_menu_item uses the distance from Undo as the index.
bool focus_role(MenuRole role) { return role >= MenuRole::Undo && role <= MenuRole::SelectAll; }

// GTK's accelerator parser wants key names rather than signs. A character not listed here, such as
// '!', yields null and leaves its item without an accelerator.
const char* punctuation_key(char32_t c) {
  switch (c) {
    case U'\'': return "apostrophe";
    case U'+': return "plus";
    case U',': return "comma";
    case U'-': return "minus";
    case U'.': return "period";
    case U'/': return "slash";
    case U';': return "semicolon";
    case U'=': return "equal";
    case U'[': return "bracketleft";
    case U'\\': return "backslash";
    case U']': return "bracketright";
    case U'`': return "grave";
    default: return nullptr;
  }
}

std::optional<std::string> menu_key_name(const vyx::MenuShortcut& s) {
  using K = vyx::MenuKeyKind;
  switch (s.key) {
    case K::Enter: return "Return";
    case K::Escape: return "Escape";
    case K::Tab: return "Tab";
    case K::Backspace: return "BackSpace";
    case K::Delete: return "Delete";
    case K::Insert: return "Insert";
    case K::Space: return "space";
    case K::Up: return "Up";
    case K::Down: return "Down";
    case K::Left: return "Left";
    case K::Right: return "Right";
    case K::Home: return "Home";
    case K::End: return "End";
    case K::PageUp: return "Page_Up";
    case K::PageDown: return "Page_Down";
    case K::F: return "F" + std::to_string(s.function);
    case K::Char: {
      const char32_t c = s.character;
      // Only ASCII passes, so the narrowing to char loses nothing. Case is kept: 'Q' stays "Q".
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
        return std::string(1, static_cast<char>(c));
      }
      if (const char* name = punctuation_key(c)) return name;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Boxed with the "activate" handler of an action. The surface is held weakly, so an action group
// still attached to a window does not keep it alive.
struct ItemActivation {
  WeakSurface surface;
  uint32_t id;
  std::optional<MenuRole> role;
};

void on_item_activate(GSimpleAction*, GVariant*, gpointer data) {
  const auto& a = unbox<ItemActivation>(data);
  if (auto surface = a.surface.lock()) activate_menu_item(*surface, a.id, a.role);
}

// The action text points into kFocusActions, which has static storage, so it is still valid when
// the idle callback runs.
struct MenuFocusAction {
  WeakSurface surface;
  const char* action;
};

// Looks up the window and its focus when the idle callback runs, not when the item was chosen. If
// the surface, the window or the focus is gone by then, nothing happens.
gboolean run_menu_focus_action(gpointer data) {
  const auto& f = unbox<MenuFocusAction>(data);
  auto surface = f.surface.lock();
  GtkWindow* window = surface ? window_of(*surface) : nullptr;
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (focus) gtk_widget_activate_action_variant(focus, f.action, nullptr);
  return G_SOURCE_REMOVE;
}

// Takes over the caller's reference: the group holds its own, so the action must be fully set up
// before it is passed in.
void add_action(MenuBuild& build, GSimpleAction* action) {
  g_action_map_add_action(G_ACTION_MAP(build.action_group), G_ACTION(action));
  g_object_unref(action);
}

// Makes the action and the menu entry that names it; the caller owns the returned entry. With
// prefix "vyx", the first item becomes action "item-1" and is addressed as "vyx.item-1".
GMenuItem* action_item(MenuBuild& build, const vyx::MenuAction& item) {
  const std::string name = "item-" + std::to_string(++build.counter);
  GSimpleAction* action =
      item.checked ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(*item.checked))
                   : g_simple_action_new(name.c_str(), nullptr);
  g_simple_action_set_enabled(action, item.enabled);
  // Having an "activate" handler also keeps GSimpleAction from flipping a boolean state by itself,
  // so a tick stays as built until a new menu is installed.
  connect_boxed(action, "activate", G_CALLBACK(on_item_activate), ItemActivation{build.surface, item.id, item.role});
  add_action(build, action);

  std::string label = item.label;
  if (label.empty() && item.role) label = kRoleLabels[static_cast<size_t>(*item.role)];
  const std::string detailed = build.prefix + "." + name;
  GMenuItem* menu_item = g_menu_item_new(escape_mnemonics(label).c_str(), detailed.c_str());
  if (item.shortcut) {
    if (std::optional<std::string> accel = menu_accelerator(*item.shortcut)) {
      // This attribute is the text shown in the menu. The working shortcut comes from
      // build.accelerators, which install_window_menu reads and popup_menu does not.
      g_menu_item_set_attribute(menu_item, "accel", "s", accel->c_str());
      // The focused text widget owns the keys of the editing roles.
      if (!item.role || !focus_role(*item.role)) build.accelerators.emplace_back(*accel, detailed);
    }
  }
  return menu_item;
}

struct ClosedPopup {
  ObjectPtr<GtkWidget> popover;
  WeakSurface surface;
};

// The work is put off to an idle callback because unparenting here would take the popover apart
// while it is still emitting "closed". The box holds a reference so that the popover lives until
// then.
void on_popup_closed(GtkPopover* popover, gpointer data) {
  idle_boxed(G_PRIORITY_DEFAULT_IDLE,
             [](gpointer data) -> gboolean {
               const auto& closed = unbox<ClosedPopup>(data);
               if (gtk_widget_get_parent(closed.popover.get())) gtk_widget_unparent(closed.popover.get());
               if (auto surface = closed.surface.lock()) {
                 // activate_menu_item does not report id 0, so 0 is free to mean that no item is
                 // named.
                 emit_view_event(*surface, 1, kMenuEvent,
                                 vyx::Value(vyx::ValueObject{{"id", vyx::Value(0.0)}, {"closed", vyx::Value(true)}}));
               }
               return G_SOURCE_REMOVE;
             },
             ClosedPopup{ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(popover))), unbox<WeakSurface>(data)});
}

// Truncated towards zero; 0 for a non-number.
int anchor_coordinate(float v) {
  if (std::isnan(v)) return 0;
  // As a float, 2147483647 rounds up to 2147483648, so this test catches each value too large for
  // an int, whose cast would be undefined. A value in range loses its fraction: -3.7 becomes -3.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

// Menu labels treat an underscore as the mark of a mnemonic, and a doubled one as a literal
// underscore: "My_File" becomes "My__File".
std::string escape_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Modifiers are written in a fixed order before the key, so Ctrl+Shift+F5 gives
// "<Control><Shift>F5". Without modifiers the result is the bare key name.
std::optional<std::string> menu_accelerator(const vyx::MenuShortcut& shortcut) {
  std::optional<std::string> key = menu_key_name(shortcut);
  if (!key) return std::nullopt;
  std::string accel;
  if (shortcut.ctrl) accel += "<Control>";
  if (shortcut.alt) accel += "<Alt>";
  if (shortcut.shift) accel += "<Shift>";
  if (shortcut.meta) accel += "<Super>";
  return accel + *key;
}

// Turns separators into section breaks, so the top level of the result holds only sections.
// Submenus recurse with the same build, which keeps action names unique and gathers their
// accelerators in one list.
GMenu* build_menu_model(MenuBuild& build, const vyx::MenuItems& items) {
  GMenu* result = g_menu_new();
  GMenu* section = g_menu_new();
  auto close_section = [&] {
    // An empty section is kept for reuse, so leading, trailing and doubled separators leave no
    // trace in the menu.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) == 0) return;
    g_menu_append_section(result, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const vyx::MenuItem& item : items) {
    if (std::holds_alternative<vyx::MenuSeparator>(item.item)) {
      close_section();
    } else if (const auto* sub = std::get_if<vyx::Submenu>(&item.item)) {
      // The children are built before the submenu's own action and take the lower numbers: one
      // child "item-1" is followed by "submenu-2".
      GMenu* model = build_menu_model(build, sub->items);
      GMenuItem* menu_item = g_menu_item_new_submenu(escape_mnemonics(sub->label).c_str(), G_MENU_MODEL(model));
      g_object_unref(model);
      // A submenu entry has no action of its own to disable, so a disabled action is made for it
      // and named in an attribute. An enabled submenu uses up no number.
      if (!sub->enabled) {
        const std::string name = "submenu-" + std::to_string(++build.counter);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, FALSE);
        add_action(build, action);
        g_menu_item_set_attribute(menu_item, "submenu-action", "s", (build.prefix + "." + name).c_str());
      }
      g_menu_append_item(section, menu_item);
      g_object_unref(menu_item);
    } else {
      const auto& action = std::get<vyx::MenuAction>(item.item);
      if (action.role && left_out(*action.role)) continue;
      GMenuItem* menu_item = action_item(build, action);
      g_menu_append_item(section, menu_item);
      g_object_unref(menu_item);
    }
  }
  close_section();
  // After close_section the current section is an empty one that was not added to the result, so
  // this drops its last reference.
  g_object_unref(section);
  return result;
}

// Carries out the role first, then reports the id, so the application also hears of items the host
// has handled. An id of 0 is not reported.
void activate_menu_item(Surface& surface, uint32_t id, std::optional<MenuRole> role) {
  if (role && focus_role(*role)) {
    // Copy is three places after Undo, so it picks "clipboard.copy".
    const size_t index = static_cast<size_t>(*role) - static_cast<size_t>(MenuRole::Undo);
    idle_boxed(G_PRIORITY_DEFAULT_IDLE, run_menu_focus_action,
               MenuFocusAction{surface.weak_from_this(), kFocusActions[index]});
  } else if (role == MenuRole::Minimize) {
    if (GtkWindow* window = window_of(surface)) gtk_window_minimize(window);
  } else if (role == MenuRole::Zoom) {
    toggle_maximize(surface);
  } else if (role == MenuRole::ToggleFullScreen) {
    toggle_fullscreen(surface);
  } else if (role == MenuRole::Quit || role == MenuRole::Close) {
    // Closing waits for an idle callback, so the event below is emitted while the window is still
    // there.
    if (GtkWindow* window = window_of(surface)) close_window_on_idle(window);
  }
  if (id != 0) {
    emit_view_event(surface, 1, kMenuEvent, vyx::Value(vyx::ValueObject{{"id", vyx::Value(static_cast<double>(id))}}));
  }
}

// Replaces the whole menu of the window: the old shortcuts go first, then the action group, the
// shortcuts and the bar are set anew. It can be called again whenever the menu or the window
// changes.
void install_window_menu(Surface& surface, GtkWindow* window) {
  WindowChrome& chrome = window_chrome(surface);
  if (GtkEventController* previous = chrome.menu_shortcuts.get()) {
    // A controller may only be removed from the widget it sits on. If it belongs to another
    // window, just the reference held here is dropped.
    if (gtk_event_controller_get_widget(previous) == GTK_WIDGET(window)) {
      gtk_widget_remove_controller(GTK_WIDGET(window), previous);
    }
    chrome.menu_shortcuts.reset();
  }
  std::shared_ptr<const vyx::MenuItems> menu = chrome.application_menu;
  // Without a menu, the null group takes the "vyx" actions off the window and the null model
  // removes the bar.
  if (!menu) {
    gtk_widget_insert_action_group(GTK_WIDGET(window), "vyx", nullptr);
    install_menu_bar(surface, nullptr);
    return;
  }
  ObjectPtr<GSimpleActionGroup> group(g_simple_action_group_new());
  MenuBuild build{.surface = surface.weak_from_this(), .action_group = group.get(), .prefix = "vyx"};
  ObjectPtr<GMenu> model(build_menu_model(build, *menu));
  gtk_widget_insert_action_group(GTK_WIDGET(window), "vyx", G_ACTION_GROUP(group.get()));

  GtkEventController* controller = gtk_shortcut_controller_new();
  // In the capture phase the window gets a key before the focused widget does, so an accelerator
  // of an editing role listed here would take Ctrl+C away from a text field.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  for (const auto& [accel, action] : build.accelerators) {
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(accel.c_str());
    if (!trigger) continue;
    GtkShortcutAction* named = gtk_named_action_new(action.c_str());
    GtkShortcutAction* guarded = guard_window_accelerator(surface, GTK_SHORTCUT_CONTROLLER(controller), named);
    g_object_unref(named);
    // The trigger, the guarded action and the shortcut are each handed over in these calls, so
    // none is released here.
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), gtk_shortcut_new(trigger, guarded));
  }
  // An extra reference is taken because gtk_widget_add_controller takes over the one from
  // creation.
  chrome.menu_shortcuts.reset(GTK_EVENT_CONTROLLER(g_object_ref(controller)));
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
  install_menu_bar(surface, G_MENU_MODEL(model.get()));
}

void install_menu_bar(Surface& surface, GMenuModel* model) {
  WindowChrome& chrome = window_chrome(surface);
  if (ObjectPtr<GtkWidget> box = chrome.chrome_box.get()) {
    // gtk_box_remove accepts only a child of that box, so a bar that has no parent or sits in
    // another box is merely forgotten.
    if (ObjectPtr<GtkWidget> previous = chrome.menu_bar.get();
        previous && gtk_widget_get_parent(previous.get()) == box.get()) {
      gtk_box_remove(GTK_BOX(box.get()), previous.get());
    }
    chrome.menu_bar.set(nullptr);
    if (model) {
      GtkWidget* bar = gtk_popover_menu_bar_new_from_model(model);
      gtk_box_append(GTK_BOX(box.get()), bar);
      chrome.menu_bar.set(bar);
    }
  }
  update_menu_bar_visibility(surface);
}

// Opens the menu at the given point, else at the last pointer position, else at the origin.
// Without a window nothing opens, and no closing event follows.
void popup_menu(Surface& surface, const vyx::MenuItems& items, std::optional<std::pair<float, float>> at) {
  GtkWindow* window = window_of(surface);
  if (!window) return;
  ObjectPtr<GSimpleActionGroup> group(g_simple_action_group_new());
  MenuBuild build{.surface = surface.weak_from_this(), .action_group = group.get(), .prefix = "vyxpopup"};
  ObjectPtr<GMenu> model(build_menu_model(build, items));
  // Each popup replaces the group of the one before under the same prefix, so numbering can start
  // again at "item-1".
  gtk_widget_insert_action_group(GTK_WIDGET(window), "vyxpopup", G_ACTION_GROUP(group.get()));

  if (!at) at = last_pointer_position(surface);
  const int x = at ? anchor_coordinate(at->first) : 0;
  const int y = at ? anchor_coordinate(at->second) : 0;

  GtkWidget* popover = gtk_popover_menu_new_from_model_full(G_MENU_MODEL(model.get()), GTK_POPOVER_MENU_NESTED);
  // A popover attached this way is not removed by closing it; on_popup_closed has to unparent it.
  gtk_widget_set_parent(popover, GTK_WIDGET(surface.root()));
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  // A one-pixel target with start alignment and bottom position makes the menu hang down and along
  // from the point.
  const GdkRectangle rect{x, y, 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &rect);
  connect_boxed(popover, "closed", G_CALLBACK(on_popup_closed), surface.weak_from_this());
  gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace vyx::host
