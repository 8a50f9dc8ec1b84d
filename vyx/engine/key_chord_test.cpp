/*
 * Checks the path from key name to binding: parsing into chords, refusal of malformed names, and
 * the list's ids, text-focus policy and changed flag. The last test covers the link to reactive
 * scopes, including a scope that outlives its list. Policies are passed as raw numbers: 0 is Auto,
 * 1 is Always and 2 is Never.
 */
#include <gtest/gtest.h>

#include "vyx/engine/key_bindings.hpp"
#include "vyx/engine/key_chord.hpp"
#include "vyx/reactive/scope.hpp"

namespace vyx {
namespace {

TEST(KeyChord, ParsesTheNamesThePagesUse) {
  struct Case {
    const char* name;
    KeyChord chord;
  };
  const Case cases[] = {
      {"tab", {.kind = KeyKind::Tab}},
      {"shift+tab", {.shift = true, .kind = KeyKind::Tab}},
      {"space", {.kind = KeyKind::Character, .character = U' '}},
      {"enter", {.kind = KeyKind::Return}},
      {"down", {.kind = KeyKind::Down}},
      {"up", {.kind = KeyKind::Up}},
      {"escape", {.kind = KeyKind::Escape}},
      {"Ctrl+S", {.control = true, .character = U's'}},
      {"mod+shift+z", {.control = true, .shift = true, .character = U'z'}},
      {"alt+f4", {.alt = true, .kind = KeyKind::Function, .function_number = 4}},
      {"super+pagedown", {.super = true, .kind = KeyKind::PageDown}},
      {"ctrl++", {.control = true, .character = U'+'}},
      {"ctrl+é", {.control = true, .character = U'é'}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_key_chord(c.name);
    // The assertion must stop the test on a failed parse, because the next line dereferences the
    // result.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.chord) << c.name;
  }
}

TEST(KeyChord, RefusesWhatIsNotAKey) {
  // These cover an empty name, an unknown modifier, a missing key, a repeated modifier, a near
  // miss of a named key, function numbers just outside 1 to 24, and two characters.
  for (const char* name : {"", "hyper+a", "ctrl+", "ctrl+ctrl+a", "tabs", "f0", "f25", "ab"}) {
    EXPECT_FALSE(parse_key_chord(name)) << name;
  }
}

TEST(KeyBindings, IdsCarryTheTopBitAndPolicyDecidesTextFocus) {
  auto list = std::make_shared<KeyBindingList>();
  KeyChord ctrl_c = *parse_key_chord("ctrl+c");
  KeyChord ctrl_s = *parse_key_chord("ctrl+s");
  uint32_t a = list->push(ctrl_c, "ctrl+c", {}, 0, 0);
  uint32_t b = list->push(ctrl_s, "ctrl+s", {}, 0, 1);
  EXPECT_EQ(a, 0x80000000u);
  EXPECT_EQ(b, 0x80000001u);
  auto specs = list->shortcuts();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_FALSE(specs[0].allow_in_text);  // copy stays with the text field
  EXPECT_TRUE(specs[1].allow_in_text);
  EXPECT_TRUE(specs[1].repeat);
  // Two pushes raise a single flag, so the first call answers true and the second finds it
  // cleared.
  EXPECT_TRUE(list->take_changed());
  EXPECT_FALSE(list->take_changed());

  EXPECT_TRUE(allows_in_text(*parse_key_chord("f5"), 0));
  EXPECT_FALSE(allows_in_text(*parse_key_chord("enter"), 0));
  // A plain letter is refused for lack of Control or Super, before the list of editing letters
  // matters.
  EXPECT_FALSE(allows_in_text(*parse_key_chord("x"), 0));
  EXPECT_TRUE(allows_in_text(*parse_key_chord("tab"), 1));
  EXPECT_FALSE(allows_in_text(*parse_key_chord("f5"), 2));
}

TEST(KeyBindings, ScopeDisposalRemovesTheBinding) {
  auto list = std::make_shared<KeyBindingList>();
  int fired = 0;
  uint32_t id = 0;
  Scope scope = create_scope([&] {
    // The push must happen inside the scope's callback, so that its clean-up belongs to that
    // scope.
    id = push_key_binding(list, *parse_key_chord("space"), "space", [&] { ++fired; }, 2, 0);
  });
  // Policy 2 does not stop this: fire() looks at the id alone, and the policy only shapes the
  // shortcut record.
  EXPECT_TRUE(list->fire(id));
  EXPECT_EQ(fired, 1);
  scope.dispose();
  EXPECT_FALSE(list->fire(id));
  EXPECT_TRUE(list->bindings().empty());
  // A clean-up that outlives its list does nothing.
  Scope late = create_scope([&] {
    // The callback holds the sole owning pointer, so the list is gone before late.dispose() runs
    // the clean-up.
    auto short_lived = std::make_shared<KeyBindingList>();
    push_key_binding(short_lived, *parse_key_chord("tab"), "tab", {}, 1, 1);
  });
  late.dispose();
}

}  // namespace
}  // namespace vyx
