/*
 * Checks that host-command records survive the trip through framework values and that malformed
 * values are refused. Records go out through desktop_value or dialog_value, come back through the
 * matching *_from_value, and must equal what went in. Hand-built values go straight to the
 * readers, to pin which fields may be absent and which shapes give an error instead of a record.
 */
#include "vyx/protocol/window_requests.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

// Mixes a character shortcut, a function-key shortcut, an item without one, a separator and a
// disabled submenu, so one menu covers the nested shapes for both SetMenu and PopupMenu.
MenuItems sample_menu() {
  MenuAction copy{.id = 5, .label = "Copy", .role = MenuRole::Copy};
  copy.shortcut = MenuShortcut{.key = MenuKeyKind::Char, .character = U'c', .ctrl = true};
  // `checked` is false here and unset on the copy item, so the round trip must keep an unchecked
  // item apart from one that has no check state.
  MenuAction reload{.id = 6, .label = "Reload", .enabled = false, .checked = false};
  reload.shortcut = MenuShortcut{.key = MenuKeyKind::F, .function = 5, .ctrl = true, .shift = true};
  reload.when = Value("editing");
  return {menu_action(copy), menu_separator(),
          submenu("More", {menu_action(reload), menu_action(MenuAction{.id = 7, .label = "_x_"})}, false)};
}

TEST(WindowRequests, DesktopCommandsRoundTripThroughValues) {
  // Every alternative of DesktopCommand is listed by hand; a new one needs its own entry, because
  // the loop cannot notice that one is missing. Optional parts appear both set and unset, since
  // absent must come back as absent.
  const std::vector<DesktopCommand> commands = {
      desktop::SetTitle{"Main"},
      desktop::SetTitleBar{TitleBarStyle::Hidden, 30.5f},
      desktop::SetTitleBar{TitleBarStyle::Default, std::nullopt},
      desktop::Minimize{},
      desktop::ToggleMaximize{},
      desktop::ToggleFullScreen{},
      desktop::SetFrame{.height = 480, .animated = true},
      desktop::SetLevel{Value(2.0)},
      desktop::OrderFront{},
      desktop::Close{},
      desktop::SetMenu{sample_menu()},
      desktop::SetMenu{},
      desktop::SetMenuBar{Value(true)},
      desktop::PopupMenu{sample_menu(), std::pair{12.5f, 40.0f}},
      desktop::PopupMenu{{menu_separator()}, std::nullopt},
  };
  for (const DesktopCommand& c : commands) {
    auto back = desktop_from_value(desktop_value(c));
    ASSERT_TRUE(back) << desktop_command_name(c) << ": " << back.error();
    EXPECT_EQ(*back, c) << desktop_command_name(c);
  }
}

TEST(WindowRequests, DialogRoundTripsAndDefaultsAbsentFields) {
  Dialog d{.id = 9,
           .title = "Remove?",
           .buttons = {{"Cancel", DialogButtonStyle::Cancel}, {"Remove", DialogButtonStyle::Destructive}},
           .cancelable = true,
           .sheet = true};
  auto back = dialog_from_value(dialog_value(d));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);

  // Only the id is present, so the expected record keeps its member defaults: no title or message,
  // no buttons, both flags false.
  auto minimal = dialog_from_value(Value(ValueObject{{"id", Value(3.0)}}));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, Dialog{.id = 3});
}

TEST(WindowRequests, MalformedValuesAreRefusedWithAReason) {
  auto obj = [](ValueObject o) { return Value(std::move(o)); };
  struct Case {
    const char* what;
    Value value;
    bool dialog;
  };
  // The enum cases sit just past the last valid number: style 3 follows Destructive at 2, and role
  // 15 follows Close at 14.
  const Case cases[] = {
      {"not an object", Value(1.0), true},
      {"no id", obj({{"title", Value("t")}}), true},
      {"negative id", obj({{"id", Value(-1.0)}}), true},
      {"fractional id", obj({{"id", Value(1.5)}}), true},
      {"unknown style", obj({{"id", Value(1.0)}, {"buttons", Value(ValueList{obj({{"style", Value(3.0)}})})}}), true},
      {"title not text", obj({{"id", Value(1.0)}, {"title", Value(2.0)}}), true},
      {"unknown request", obj({{"kind", Value("Shake")}}), false},
      {"no kind", obj({}), false},
      {"menu not a list", obj({{"kind", Value("SetMenu")}, {"menu", Value("File")}}), false},
      {"unknown item", obj({{"kind", Value("PopupMenu")}, {"items", Value(ValueList{obj({{"kind", Value("x")}})})}}),
       false},
      {"role out of range",
       obj({{"kind", Value("PopupMenu")},
            {"items", Value(ValueList{obj({{"kind", Value("action")}, {"id", Value(1.0)}, {"role", Value(15.0)}})})}}),
       false},
      {"unknown key",
       obj({{"kind", Value("PopupMenu")},
            {"items", Value(ValueList{obj({{"kind", Value("action")},
                                           {"id", Value(1.0)},
                                           {"shortcut", obj({{"key", Value("Hyper")}})}})})}}),
       false},
      {"at without y", obj({{"kind", Value("PopupMenu")}, {"at", obj({{"x", Value(1.0)}})}}), false},
  };
  for (const Case& c : cases) {
    bool ok = c.dialog ? dialog_from_value(c.value).has_value() : desktop_from_value(c.value).has_value();
    EXPECT_FALSE(ok) << c.what;
  }
  auto error = desktop_from_value(obj({{"kind", Value("Shake")}}));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "unknown desktop request \"Shake\"");
}

}  // namespace
}  // namespace vyx
