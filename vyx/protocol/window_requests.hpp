#pragma once
// The records of the Dialog and Desktop host commands: in-window prompts,
// window requests and the menus they carry. They travel as framework values
// (cmd::Dialog, cmd::Desktop); pages build them with the *_value functions
// and the host reads them back with the *_from_value ones, so both sides
// share one shape.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vyx/protocol/expected.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx {

enum class DialogButtonStyle : uint8_t { Default = 0, Cancel = 1, Destructive = 2 };

struct DialogButton {
  std::string text;
  DialogButtonStyle style = DialogButtonStyle::Default;
  friend bool operator==(const DialogButton&, const DialogButton&) = default;
};

// An alert card, or an action sheet when `sheet` is set. The answer is an
// onDialog {id, index} at node 1: the pressed button's position, or -1 when
// a cancelable prompt was dismissed.
struct Dialog {
  uint32_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::vector<DialogButton> buttons;
  bool cancelable = false;
  bool sheet = false;
  friend bool operator==(const Dialog&, const Dialog&) = default;
};

// What the host does itself when a menu item with a role is chosen.
enum class MenuRole : uint8_t {
  About = 0,
  Hide = 1,
  HideOthers = 2,
  ShowAll = 3,
  Quit = 4,
  Undo = 5,
  Redo = 6,
  Cut = 7,
  Copy = 8,
  Paste = 9,
  SelectAll = 10,
  Minimize = 11,
  Zoom = 12,
  ToggleFullScreen = 13,
  Close = 14,
};
inline constexpr uint8_t kMenuRoleCount = 15;

enum class MenuKeyKind : uint8_t {
  Char = 0,
  Enter,
  Escape,
  Tab,
  Backspace,
  Delete,
  Insert,
  Space,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  F,
};

struct MenuShortcut {
  MenuKeyKind key = MenuKeyKind::Char;
  char32_t character = 0;     // for Char
  uint8_t function = 0;       // for F: the function key's number
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  friend bool operator==(const MenuShortcut&, const MenuShortcut&) = default;
};

struct MenuAction {
  uint32_t id = 0;  // 0 sends no onMenu
  std::string label;
  std::optional<MenuShortcut> shortcut;
  bool enabled = true;
  std::optional<bool> checked;
  std::optional<MenuRole> role;
  Value when;  // the framework's own condition; the host does not read it
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

struct MenuItem;

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
  bool enabled = true;
  friend bool operator==(const Submenu&, const Submenu&);
};

struct MenuItem {
  std::variant<MenuSeparator, MenuAction, Submenu> item;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

inline bool operator==(const Submenu& a, const Submenu& b) {
  return a.label == b.label && a.items == b.items && a.enabled == b.enabled;
}

using MenuItems = std::vector<MenuItem>;

inline MenuItem menu_separator() { return MenuItem{MenuSeparator{}}; }
inline MenuItem menu_action(MenuAction action) { return MenuItem{std::move(action)}; }
inline MenuItem submenu(std::string label, MenuItems items, bool enabled = true) {
  return MenuItem{Submenu{std::move(label), std::move(items), enabled}};
}

enum class TitleBarStyle : uint8_t { Default = 0, Hidden = 1 };

// Window requests; the variant's index is the request's tag.
namespace desktop {
struct SetTitle {
  std::string title;
  friend bool operator==(const SetTitle&, const SetTitle&) = default;
};
struct SetTitleBar {
  TitleBarStyle style = TitleBarStyle::Default;
  std::optional<float> height;
  friend bool operator==(const SetTitleBar&, const SetTitleBar&) = default;
};
struct Minimize {
  friend bool operator==(const Minimize&, const Minimize&) = default;
};
struct ToggleMaximize {
  friend bool operator==(const ToggleMaximize&, const ToggleMaximize&) = default;
};
struct ToggleFullScreen {
  friend bool operator==(const ToggleFullScreen&, const ToggleFullScreen&) = default;
};
struct SetFrame {
  std::optional<float> x;
  std::optional<float> y;
  std::optional<float> width;
  std::optional<float> height;
  bool animated = false;
  friend bool operator==(const SetFrame&, const SetFrame&) = default;
};
struct SetLevel {
  Value level;
  friend bool operator==(const SetLevel&, const SetLevel&) = default;
};
struct OrderFront {
  friend bool operator==(const OrderFront&, const OrderFront&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
// No items removes the application menu.
struct SetMenu {
  std::optional<MenuItems> menu;
  friend bool operator==(const SetMenu&, const SetMenu&) = default;
};
struct SetMenuBar {
  Value value;
  friend bool operator==(const SetMenuBar&, const SetMenuBar&) = default;
};
// Without `at` the menu opens where the pointer was last seen.
struct PopupMenu {
  MenuItems items;
  std::optional<std::pair<float, float>> at;
  friend bool operator==(const PopupMenu&, const PopupMenu&) = default;
};
}  // namespace desktop

using DesktopCommand =
    std::variant<desktop::SetTitle, desktop::SetTitleBar, desktop::Minimize, desktop::ToggleMaximize,
                 desktop::ToggleFullScreen, desktop::SetFrame, desktop::SetLevel, desktop::OrderFront,
                 desktop::Close, desktop::SetMenu, desktop::SetMenuBar, desktop::PopupMenu>;

// The request's name ("SetTitle", ...), as its value names it.
const char* desktop_command_name(const DesktopCommand& command);

Value dialog_value(const Dialog& dialog);
Expected<Dialog, std::string> dialog_from_value(const Value& value);

Value menu_items_value(const MenuItems& items);
Expected<MenuItems, std::string> menu_items_from_value(const Value& value);

Value desktop_value(const DesktopCommand& command);
Expected<DesktopCommand, std::string> desktop_from_value(const Value& value);

}  // namespace vyx
