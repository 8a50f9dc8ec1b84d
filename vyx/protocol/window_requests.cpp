/*
 * Converts dialogs, menus and desktop commands to Value objects and reads them back. Writers leave
 * out unset optional fields, and readers take a missing field either as a default or as an error,
 * depending on the field. Reading goes from a request through small typed field helpers, and the
 * first failure is passed up as a message with the partly built result dropped. Menu items recurse
 * in both directions, since a submenu holds a list of items. Enum values travel as numbers, except
 * key kinds and command kinds, which travel as names taken from the two tables.
 */
#include "vyx/protocol/window_requests.hpp"

#include <array>
#include <cmath>
#include <string_view>

namespace vyx {
namespace {

using Fail = std::unexpected<std::string>;

// The position of a name is the number of its MenuKeyKind, used both to write and to read a
// shortcut, so the order has to follow that enum.
constexpr std::array<std::string_view, 17> kKeyNames = {
    "Char", "Enter", "Escape", "Tab", "Backspace", "Delete", "Insert", "Space", "Up",
    "Down", "Left",  "Right",  "Home", "End",     "PageUp", "PageDown", "F"};

// Position matches the variant index of DesktopCommand and the case numbers in desktop_from_value.
// The size follows the variant, so a new alternative without a name would leave a null pointer at
// the end.
constexpr std::array<const char*, std::variant_size_v<DesktopCommand>> kDesktopNames = {
    "SetTitle", "SetTitleBar", "Minimize", "ToggleMaximize", "ToggleFullScreen", "SetFrame",
    "SetLevel", "OrderFront", "Close",     "SetMenu",        "SetMenuBar",       "PopupMenu"};

// Taking a double lets integers and floats convert here; passing an integer straight to Value
// would be ambiguous between its bool and double constructors.
Value window_request_number(double n) { return Value(n); }

// Reads one object field; absent and none count as missing.
const Value* present(const Value& object, std::string_view name) {
  const Value* v = object.field(name);
  return v && !v->is_none() ? v : nullptr;
}

// The result has two layers: a failure means the field has the wrong type, while success holding
// nullopt means it is missing. Callers test the outer layer before looking at the inner one.
Expected<std::optional<std::string>, std::string> optional_text(const Value& object, std::string_view name) {
  const Value* v = present(object, name);
  if (!v) return std::nullopt;
  if (!v->as_text()) return Fail(std::string(name) + " is not a text");
  return *v->as_text();
}

Expected<std::string, std::string> text_or_empty(const Value& object, std::string_view name) {
  auto t = optional_text(object, name);
  if (!t) return Fail(t.error());
  return t->value_or("");
}

// The caller picks what a missing field means: menu items pass true for enabled, while modifier
// keys pass false.
Expected<bool, std::string> flag(const Value& object, std::string_view name, bool absent) {
  const Value* v = present(object, name);
  if (!v) return absent;
  if (!v->as_bool()) return Fail(std::string(name) + " is not a boolean");
  return *v->as_bool();
}

Expected<std::optional<double>, std::string> optional_number(const Value& object, std::string_view name) {
  const Value* v = present(object, name);
  if (!v) return std::nullopt;
  if (!v->as_number()) return Fail(std::string(name) + " is not a number");
  return *v->as_number();
}

// A whole number in [0, max].
Expected<uint32_t, std::string> whole(const Value& object, std::string_view name, double max) {
  // Unlike the optional readers, this treats a missing field as an error, so callers with an
  // optional number test present first.
  auto n = optional_number(object, name);
  if (!n) return Fail(n.error());
  if (!*n) return Fail(std::string(name) + " is missing");
  double v = **n;
  // The range test is written as a negation so that NaN, which fails both comparisons, is refused.
  // With max 255, 12 passes while 256 and 3.5 do not. It has to come before the cast, which is
  // undefined for a double that does not fit.
  if (!(v >= 0 && v <= max) || std::floor(v) != v) return Fail(std::string(name) + " is out of range");
  return static_cast<uint32_t>(v);
}

Expected<std::optional<float>, std::string> optional_float(const Value& object, std::string_view name) {
  auto n = optional_number(object, name);
  if (!n) return Fail(n.error());
  if (!*n) return std::nullopt;
  return static_cast<float>(**n);
}

// Only Char and F carry a number besides the key name, under different field names; shortcut_from
// asks for that number just for those two kinds. The four modifiers are written even when false.
Value shortcut_value(const MenuShortcut& s) {
  ValueObject out{{"key", Value(std::string(kKeyNames[static_cast<size_t>(s.key)]))}};
  if (s.key == MenuKeyKind::Char) out.emplace_back("char", window_request_number(s.character));
  if (s.key == MenuKeyKind::F) out.emplace_back("number", window_request_number(s.function));
  out.emplace_back("ctrl", Value(s.ctrl));
  out.emplace_back("alt", Value(s.alt));
  out.emplace_back("shift", Value(s.shift));
  out.emplace_back("meta", Value(s.meta));
  return Value(std::move(out));
}

Expected<MenuShortcut, std::string> shortcut_from(const Value& v) {
  if (!v.as_object()) return Fail("shortcut is not an object");
  MenuShortcut s;
  auto key = optional_text(v, "key");
  if (!key) return Fail(key.error());
  if (!*key) return Fail("shortcut has no key");
  // The index where the search stops becomes the key kind, so "Enter" at position 1 gives
  // MenuKeyKind 1. Stopping at the table size means that no name matched, and this must be checked
  // before the cast.
  size_t kind = 0;
  while (kind < kKeyNames.size() && kKeyNames[kind] != **key) ++kind;
  if (kind == kKeyNames.size()) return Fail("unknown key " + **key);
  s.key = static_cast<MenuKeyKind>(kind);
  if (s.key == MenuKeyKind::Char) {
    // The upper bound is the last Unicode code point; a Char shortcut without this field fails.
    auto c = whole(v, "char", 0x10FFFF);
    if (!c) return Fail(c.error());
    s.character = *c;
  } else if (s.key == MenuKeyKind::F) {
    auto n = whole(v, "number", 255);
    if (!n) return Fail(n.error());
    s.function = static_cast<uint8_t>(*n);
  }
  // Each name is paired with a pointer to the member it fills, so the four modifiers share one
  // check. A missing modifier reads as not held.
  for (auto [name, field] : {std::pair{"ctrl", &s.ctrl}, std::pair{"alt", &s.alt}, std::pair{"shift", &s.shift},
                             std::pair{"meta", &s.meta}}) {
    auto b = flag(v, name, false);
    if (!b) return Fail(b.error());
    *field = *b;
  }
  return s;
}

Value item_value(const MenuItem& item) {
  if (std::holds_alternative<MenuSeparator>(item.item)) return Value(ValueObject{{"kind", Value("separator")}});
  if (const auto* sub = std::get_if<Submenu>(&item.item)) {
    // Nested items go back through menu_items_value, which calls this function for each of them,
    // so submenus of submenus need no extra code.
    return Value(ValueObject{{"kind", Value("submenu")},
                             {"label", Value(sub->label)},
                             {"items", menu_items_value(sub->items)},
                             {"enabled", Value(sub->enabled)}});
  }
  // std::get throws if the item holds another alternative, so a new item kind needs its own branch
  // above this point.
  const auto& a = std::get<MenuAction>(item.item);
  ValueObject out{{"kind", Value("action")}, {"id", window_request_number(a.id)}, {"label", Value(a.label)}};
  if (a.shortcut) out.emplace_back("shortcut", shortcut_value(*a.shortcut));
  out.emplace_back("enabled", Value(a.enabled));
  if (a.checked) out.emplace_back("checked", Value(*a.checked));
  if (a.role) out.emplace_back("role", window_request_number(static_cast<double>(*a.role)));
  // A none condition is left out, since present would treat it as missing on the way back.
  if (!a.when.is_none()) out.emplace_back("when", a.when);
  return Value(std::move(out));
}

Expected<MenuItem, std::string> item_from(const Value& v) {
  if (!v.as_object()) return Fail("menu item is not an object");
  auto kind = optional_text(v, "kind");
  if (!kind) return Fail(kind.error());
  // A missing kind gets the fallback text and is then turned down by the unknown kind check below,
  // so it needs no error of its own.
  std::string k = kind->value_or("");
  if (k == "separator") return menu_separator();
  if (k == "submenu") {
    Submenu sub;
    auto label = text_or_empty(v, "label");
    if (!label) return Fail(label.error());
    sub.label = std::move(*label);
    const Value* items = present(v, "items");
    if (items) {
      // Recurses into the list reader; an error at a deeper level comes back unchanged and refuses
      // the outer item as well.
      auto list = menu_items_from_value(*items);
      if (!list) return Fail(list.error());
      sub.items = std::move(*list);
    }
    auto enabled = flag(v, "enabled", true);
    if (!enabled) return Fail(enabled.error());
    sub.enabled = *enabled;
    return MenuItem{std::move(sub)};
  }
  if (k != "action") return Fail("unknown menu item kind \"" + k + "\"");
  MenuAction a;
  // The id is required for an action. The bound is the largest uint32_t, so each accepted id fits
  // the cast inside whole.
  auto id = whole(v, "id", 4294967295.0);
  if (!id) return Fail(id.error());
  a.id = *id;
  auto label = text_or_empty(v, "label");
  if (!label) return Fail(label.error());
  a.label = std::move(*label);
  if (const Value* s = present(v, "shortcut")) {
    auto shortcut = shortcut_from(*s);
    if (!shortcut) return Fail(shortcut.error());
    a.shortcut = *shortcut;
  }
  auto enabled = flag(v, "enabled", true);
  if (!enabled) return Fail(enabled.error());
  a.enabled = *enabled;
  // Testing for presence first keeps an item with no check state apart from one that is unchecked;
  // flag alone would turn both into false.
  if (present(v, "checked")) {
    auto checked = flag(v, "checked", false);
    if (!checked) return Fail(checked.error());
    a.checked = *checked;
  }
  if (present(v, "role")) {
    // Roles count from zero, so the largest accepted number is one less than the count, and the
    // cast below stays within it.
    auto role = whole(v, "role", kMenuRoleCount - 1);
    if (!role) return Fail(role.error());
    a.role = static_cast<MenuRole>(*role);
  }
  if (const Value* when = present(v, "when")) a.when = *when;
  return menu_action(std::move(a));
}

// A missing list reads as an empty menu, but a field that is present and not a list is still an
// error.
Expected<MenuItems, std::string> items_field(const Value& object, std::string_view name) {
  const Value* v = present(object, name);
  if (!v) return MenuItems{};
  return menu_items_from_value(*v);
}

}  // namespace

const char* desktop_command_name(const DesktopCommand& command) { return kDesktopNames[command.index()]; }

// Title and message appear only when set, whereas buttons is written even for a dialog without
// any, as an empty list.
Value dialog_value(const Dialog& dialog) {
  ValueObject out{{"id", window_request_number(dialog.id)}};
  if (dialog.title) out.emplace_back("title", Value(*dialog.title));
  if (dialog.message) out.emplace_back("message", Value(*dialog.message));
  ValueList buttons;
  for (const DialogButton& b : dialog.buttons) {
    buttons.emplace_back(ValueObject{{"text", Value(b.text)}, {"style", window_request_number(static_cast<double>(b.style))}});
  }
  out.emplace_back("buttons", Value(std::move(buttons)));
  out.emplace_back("cancelable", Value(dialog.cancelable));
  out.emplace_back("sheet", Value(dialog.sheet));
  return Value(std::move(out));
}

// Only the id is required. Missing buttons leave the list as it starts, and both booleans fall
// back to false.
Expected<Dialog, std::string> dialog_from_value(const Value& value) {
  if (!value.as_object()) return Fail("dialog is not an object");
  Dialog d;
  auto id = whole(value, "id", 4294967295.0);
  if (!id) return Fail(id.error());
  d.id = *id;
  auto title = optional_text(value, "title");
  if (!title) return Fail(title.error());
  d.title = std::move(*title);
  auto message = optional_text(value, "message");
  if (!message) return Fail(message.error());
  d.message = std::move(*message);
  if (const Value* buttons = present(value, "buttons")) {
    if (!buttons->as_list()) return Fail("buttons is not a list");
    for (const Value& b : *buttons->as_list()) {
      if (!b.as_object()) return Fail("button is not an object");
      auto text = text_or_empty(b, "text");
      if (!text) return Fail(text.error());
      DialogButtonStyle style = DialogButtonStyle::Default;
      if (present(b, "style")) {
        auto s = whole(b, "style", 2);
        // The prefix tells a button's field from one of the dialog itself: a style of 3 gives
        // "button style is out of range".
        if (!s) return Fail("button " + s.error());
        style = static_cast<DialogButtonStyle>(*s);
      }
      d.buttons.push_back({std::move(*text), style});
    }
  }
  auto cancelable = flag(value, "cancelable", false);
  if (!cancelable) return Fail(cancelable.error());
  d.cancelable = *cancelable;
  auto sheet = flag(value, "sheet", false);
  if (!sheet) return Fail(sheet.error());
  d.sheet = *sheet;
  return d;
}

Value menu_items_value(const MenuItems& items) {
  ValueList out;
  out.reserve(items.size());
  for (const MenuItem& item : items) out.push_back(item_value(item));
  return Value(std::move(out));
}

// One bad item refuses the whole list, so a caller does not receive a menu with entries silently
// dropped.
Expected<MenuItems, std::string> menu_items_from_value(const Value& value) {
  const ValueList* list = value.as_list();
  if (!list) return Fail("menu items are not a list");
  MenuItems out;
  out.reserve(list->size());
  for (const Value& v : *list) {
    auto item = item_from(v);
    if (!item) return Fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Commands with no branch below, such as Minimize and Close, are fully described by their kind.
Value desktop_value(const DesktopCommand& command) {
  ValueObject out{{"kind", Value(desktop_command_name(command))}};
  // An unset float writes no field, which optional_float reads back as nullopt, so unset stays
  // distinct from zero.
  auto put_float = [&](const char* name, const std::optional<float>& v) {
    if (v) out.emplace_back(name, window_request_number(*v));
  };
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // The branches are chosen at compile time because each alternative has different members;
        // with a plain if, c.title would have to compile for Minimize too.
        if constexpr (std::is_same_v<C, desktop::SetTitle>) {
          out.emplace_back("title", Value(c.title));
        } else if constexpr (std::is_same_v<C, desktop::SetTitleBar>) {
          out.emplace_back("style", window_request_number(static_cast<double>(c.style)));
          put_float("height", c.height);
        } else if constexpr (std::is_same_v<C, desktop::SetFrame>) {
          put_float("x", c.x);
          put_float("y", c.y);
          put_float("width", c.width);
          put_float("height", c.height);
          out.emplace_back("animated", Value(c.animated));
        } else if constexpr (std::is_same_v<C, desktop::SetLevel>) {
          out.emplace_back("level", c.level);
        } else if constexpr (std::is_same_v<C, desktop::SetMenu>) {
          // An unset menu writes no field and an empty one writes an empty list; the reader keeps
          // that difference.
          if (c.menu) out.emplace_back("menu", menu_items_value(*c.menu));
        } else if constexpr (std::is_same_v<C, desktop::SetMenuBar>) {
          out.emplace_back("value", c.value);
        } else if constexpr (std::is_same_v<C, desktop::PopupMenu>) {
          out.emplace_back("items", menu_items_value(c.items));
          if (c.at) out.emplace_back("at", Value(ValueObject{{"x", window_request_number(c.at->first)}, {"y", window_request_number(c.at->second)}}));
        }
      },
      command);
  return Value(std::move(out));
}

Expected<DesktopCommand, std::string> desktop_from_value(const Value& value) {
  if (!value.as_object()) return Fail("desktop request is not an object");
  auto kind = optional_text(value, "kind");
  if (!kind) return Fail(kind.error());
  const std::string k = kind->value_or("");
  // Finds the variant index by name, so "SetFrame" gives 5 and runs case 5. An unknown name stops
  // at the table size, 12, and reaches the default. Reordering the variant means reordering the
  // names and these cases with it.
  size_t tag = 0;
  while (tag < kDesktopNames.size() && k != kDesktopNames[tag]) ++tag;
  switch (tag) {
    case 0: {
      auto title = text_or_empty(value, "title");
      if (!title) return Fail(title.error());
      return desktop::SetTitle{std::move(*title)};
    }
    case 1: {
      desktop::SetTitleBar bar;
      if (present(value, "style")) {
        // The highest accepted title bar style is 1; a missing style keeps the default of the
        // struct.
        auto style = whole(value, "style", 1);
        if (!style) return Fail(style.error());
        bar.style = static_cast<TitleBarStyle>(*style);
      }
      auto height = optional_float(value, "height");
      if (!height) return Fail(height.error());
      bar.height = *height;
      return bar;
    }
    case 2: return desktop::Minimize{};
    case 3: return desktop::ToggleMaximize{};
    case 4: return desktop::ToggleFullScreen{};
    case 5: {
      desktop::SetFrame frame;
      // Each coordinate is optional by itself, so a request may carry just a width and leave the
      // other three unset.
      for (auto [name, field] : {std::pair{"x", &frame.x}, std::pair{"y", &frame.y},
                                 std::pair{"width", &frame.width}, std::pair{"height", &frame.height}}) {
        auto v = optional_float(value, name);
        if (!v) return Fail(v.error());
        *field = *v;
      }
      auto animated = flag(value, "animated", false);
      if (!animated) return Fail(animated.error());
      frame.animated = *animated;
      return frame;
    }
    case 6: {
      // The level is passed on without a type check, and a missing field becomes a none value
      // rather than an error.
      const Value* level = value.field("level");
      return desktop::SetLevel{level ? *level : Value()};
    }
    case 7: return desktop::OrderFront{};
    case 8: return desktop::Close{};
    case 9: {
      const Value* menu = present(value, "menu");
      // A missing or none menu returns before the list reader, which would refuse it as not being
      // a list.
      if (!menu) return desktop::SetMenu{};
      auto items = menu_items_from_value(*menu);
      if (!items) return Fail(items.error());
      return desktop::SetMenu{std::move(*items)};
    }
    case 10: {
      const Value* v = value.field("value");
      return desktop::SetMenuBar{v ? *v : Value()};
    }
    case 11: {
      desktop::PopupMenu popup;
      auto items = items_field(value, "items");
      if (!items) return Fail(items.error());
      popup.items = std::move(*items);
      if (const Value* at = present(value, "at")) {
        if (!at->as_object()) return Fail("at is not a point");
        auto x = optional_number(*at, "x");
        auto y = optional_number(*at, "y");
        // Both results are tested for failure before their optionals are opened. A point needs
        // both coordinates, so {x: 4} alone fails with the same message as a coordinate of the
        // wrong type.
        if (!x || !y || !*x || !*y) return Fail("at is not a point");
        popup.at = std::pair{static_cast<float>(**x), static_cast<float>(**y)};
      }
      return popup;
    }
    default: return Fail("unknown desktop request \"" + k + "\"");
  }
}

}  // namespace vyx
