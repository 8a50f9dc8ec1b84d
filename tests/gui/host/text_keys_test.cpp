// Text fields under real key presses through xdotool: what each key reports,
// and when Enter submits instead of breaking the line.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/text_field/text_input.hpp"
#include "host/view/view_state.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

// One text field in its own window, wired to a mailbox in place of an engine. A test calls field()
// first, then press(), which sends keys and returns the reports as short strings that take()
// builds from the mailbox.
class TextKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(testing::init_gtk());
    view_ = testing::test_view(5, Rect{0, 0, 200, 60}, ViewKind::TextInput);
    create_text_field(view_);
    surface_ = create_surface(DisplayInfo{}, std::make_shared<PlainHooks>());
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    for (auto kind : {ViewEventKind::KeyPress, ViewEventKind::SubmitEditing}) view_state_mut(view_)->event_mask.set(kind);
    window_.emplace(GTK_WIDGET(view_), 200, 60);
    ASSERT_TRUE(testing::focus_for_keys(window_->window(), "text-keys-test"));
  }
  // Runs even when SetUp skipped or failed part way, so the surface may not exist yet. The window,
  // with the view in it, goes before the surface.
  void TearDown() override {
    window_.reset();
    if (surface_) destroy_surface(*surface_);
  }

  void field(const TextFieldProps& props) {
    apply_text_field_props(surface_.get(), view_, props);
    ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
    // Focus comes after the layout has settled, and reports from either step are thrown away so
    // that a test starts with none.
    focus_text_field(view_);
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(text_field_widget(view_)); }));
    events_.clear();
  }
  // Presses the keys and collects what they report: every press here
  // reports something, and the change report follows at an idle.
  std::vector<std::string> press(const std::string& args) {
    events_.clear();
    EXPECT_TRUE(testing::xdotool(args));
    run_until([&] {
      take();
      return !events_.empty();
    });
    // The wait ends at the first report, which may be the key alone. This second round picks up
    // the change behind it; without it, typing a could return only key:a.
    testing::take_display_events();
    take();
    return events_;
  }
  // Empties the mailbox, keeping the order of arrival and dropping whatever is not one of the
  // three kinds. A change reads as text, then count, so change::2 is an emptied field at count 2.
  void take() {
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
      if (!e) continue;
      if (e->kind == static_cast<uint32_t>(ViewEventKind::KeyPress)) {
        events_.push_back("key:" + *e->value.field("key")->as_text());
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::ChangeText)) {
        auto change = read_text_change(e->value);
        events_.push_back("change:" + change->text + ":" + std::to_string(change->event_count));
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::SubmitEditing)) {
        events_.push_back("submit:" + read_text_change(e->value)->text);
      }
    }
  }
  bool focused() { return gtk_widget_has_focus(text_field_widget(view_)); }

  std::shared_ptr<Surface> surface_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<std::string> events_;
  VyxView* view_ = nullptr;
  std::optional<testing::TestWindow> window_;
};

using Events = std::vector<std::string>;

TEST_F(TextKeys, TypingBackspaceAndUndo) {
  field(TextFieldProps{});
  EXPECT_EQ(press("key BackSpace"), Events{"key:Backspace"}) << "an empty field reports it from the key";
  EXPECT_EQ(press("type a"), (Events{"key:a", "change:a:1"}));
  EXPECT_EQ(press("key BackSpace"), (Events{"key:Backspace", "change::2"})) << "once, from the deletion";
  EXPECT_EQ(press("type b"), (Events{"key:b", "change:b:3"}));
  // What undo restores is not pinned down: the shortcut must report no key, and its last report
  // must differ from the one typing b gave.
  const Events undo = press("key ctrl+z");
  ASSERT_FALSE(undo.empty());
  for (const auto& e : undo) EXPECT_FALSE(e.starts_with("key:")) << e;
  EXPECT_NE(undo.back(), "change:b:3");
}

TEST_F(TextKeys, TypingOverASelectionReportsOnlyTheLetter) {
  field(TextFieldProps{});
  // Starts from count 0, so replacing all three letters gives 1 for the deletion and 2 for the
  // insertion, and only the second is reported.
  set_text_field_text(view_, "abc", 0);
  set_text_field_selection(view_, 0, 3);
  EXPECT_EQ(press("type x"), (Events{"key:x", "change:x:2"})) << "the deletion and the insertion count once each";
}

TEST_F(TextKeys, EnterInAMultilineField) {
  struct Case {
    uint8_t behavior;
    const char* keys;
    Events expected;
    const char* text;
  } cases[] = {
      {kSubmitBehaviorUnset, "key Return", {"key:Enter", "change:x\n:1"}, "x\n"},
      {0, "key Return", {"key:Enter", "submit:x"}, "x"},
      {0, "key shift+Return", {"key:Enter", "change:x\n:2"}, "x\n"},
  };
  TextFieldProps props;
  props.multiline = true;
  field(props);
  // One field serves all cases, so the count runs on: 1 after the first line break, unchanged by
  // the submit, 2 after shift+Return.
  for (const auto& c : cases) {
    props.submit_behavior = c.behavior;
    apply_text_field_props(surface_.get(), view_, props);
    set_text_field_text(view_, "x", text_field_count(view_));
    set_text_field_selection(view_, 1, 1);
    // The cast prints the behavior as a number; a uint8_t would stream as a character.
    EXPECT_EQ(press(c.keys), c.expected) << c.keys << " with " << int(c.behavior);
    EXPECT_EQ(text_field_text(view_), c.text);
    EXPECT_TRUE(focused()) << "a multi-line field keeps the focus";
  }
}

}  // namespace
}  // namespace vyx::host
