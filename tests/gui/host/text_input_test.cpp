// Text fields as real GTK widgets inside their view: the widget kind follows
// the props, text set by the framework waits for a composition to end.
#include "host/text_input.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "host/surface.hpp"
#include "host/view_state.hpp"
#include "vyx/engine/mailbox.hpp"
#include "host/vyx_view.hpp"
#include "tests/gui/support/widget_harness.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

class TextField : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    view_ = testing::test_view(5, Rect{0, 0, 200, 40}, ViewKind::TextInput);
    create_text_field(view_);
    window_.emplace(GTK_WIDGET(view_), 200, 40);
  }
  void TearDown() override {
    window_.reset();
    if (surface_) destroy_surface(*surface_);
  }

  // A field that reports to a surface and listens to onKeyPress.
  void report_to_surface(const TextFieldProps& props) {
    surface_ = create_surface(DisplayInfo{});
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    view_state_mut(view_)->event_mask.set(ViewEventKind::KeyPress);
    apply_text_field_props(surface_.get(), view_, props);
  }
  // "key:<text>" and "change:<text>:<count>" lines, in order.
  std::vector<std::string> events() {
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      if (auto* i = m ? m->get<msg::InteractionState>() : nullptr) events_.push_back("state:" + std::to_string(i->state));
      auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
      if (!e) continue;
      EXPECT_EQ(e->node, 5u);
      if (e->kind == static_cast<uint32_t>(ViewEventKind::KeyPress)) {
        events_.push_back("key:" + *e->value.field("key")->as_text());
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::Focus)) {
        events_.push_back("focus");
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::Blur)) {
        events_.push_back("blur");
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::Paste)) {
        events_.push_back("paste:" + *e->value.field("text")->as_text());
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::ChangeText)) {
        auto change = read_text_change(e->value);
        events_.push_back("change:" + change->text + ":" + std::to_string(change->event_count));
      }
    }
    return events_;
  }
  void idle() { run_until([] { return false; }, std::chrono::milliseconds(50)); }
  // Runs the loop until n events arrived (the change report comes at an idle).
  void await_events(size_t n) { EXPECT_TRUE(run_until([&] { return events().size() >= n; })); }

  std::shared_ptr<Surface> surface_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<std::string> events_;
  VyxView* view_ = nullptr;
  std::optional<testing::TestWindow> window_;
};

TEST_F(TextField, WidgetKindFollowsMultilineAndKeepsText) {
  TextFieldProps props;
  props.placeholder = "Name";
  apply_text_field_props(nullptr, view_, props);
  ASSERT_TRUE(GTK_IS_TEXT(text_field_widget(view_)));
  EXPECT_TRUE(gtk_widget_get_parent(text_field_widget(view_)) == GTK_WIDGET(view_));
  set_text_field_text(view_, "hello", 0);

  props.multiline = true;
  apply_text_field_props(nullptr, view_, props);
  GtkWidget* multi = text_field_widget(view_);
  ASSERT_TRUE(GTK_IS_TEXT_VIEW(multi));
  EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(multi)));
  EXPECT_EQ(text_field_text(view_), "hello");

  props.multiline = false;
  props.secure = true;
  apply_text_field_props(nullptr, view_, props);
  ASSERT_TRUE(GTK_IS_TEXT(text_field_widget(view_)));
  EXPECT_EQ(text_field_text(view_), "hello");
  EXPECT_FALSE(gtk_text_get_visibility(GTK_TEXT(text_field_widget(view_))));
  EXPECT_EQ(gtk_text_get_invisible_char(GTK_TEXT(text_field_widget(view_))), 0x2022u);
}

TEST_F(TextField, PlaceholderShowsOnlyForAnEmptyField) {
  TextFieldProps props;
  props.placeholder = "Search";
  apply_text_field_props(nullptr, view_, props);
  GtkWidget* label = nullptr;
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view_)); c; c = gtk_widget_get_next_sibling(c)) {
    if (GTK_IS_LABEL(c)) label = c;
  }
  ASSERT_TRUE(label);
  EXPECT_TRUE(gtk_widget_get_visible(label));
  set_text_field_text(view_, "x", 0);
  EXPECT_FALSE(gtk_widget_get_visible(label));
  set_text_field_text(view_, "", 0);
  EXPECT_TRUE(gtk_widget_get_visible(label));
  g_signal_emit_by_name(text_field_widget(view_), "preedit-changed", "ka");
  EXPECT_FALSE(gtk_widget_get_visible(label)) << "a composition hides it";
}

TEST_F(TextField, TextSetDuringCompositionWaitsForItsEnd) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  GtkWidget* text = text_field_widget(view_);
  g_signal_emit_by_name(text, "preedit-changed", "ni");
  EXPECT_TRUE(gtk_widget_has_css_class(text, "vyx-composing"));
  set_text_field_text(view_, "later", 0);
  EXPECT_EQ(text_field_text(view_), "");

  g_signal_emit_by_name(text, "preedit-changed", "");
  EXPECT_FALSE(gtk_widget_has_css_class(text, "vyx-composing"));
  EXPECT_TRUE(run_until([&] { return text_field_text(view_) == "later"; }));
}

TEST_F(TextField, ChangesBeforeTheIdleGiveOneReport) {
  report_to_surface(TextFieldProps{});
  GtkEditable* text = GTK_EDITABLE(text_field_widget(view_));
  int at = 0;
  gtk_editable_insert_text(text, "a", 1, &at);
  await_events(2);
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a", "change:a:1"}));
  for (const char* c : {"b", "c", "d"}) gtk_editable_insert_text(text, c, 1, &at);
  await_events(6);
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a", "change:a:1", "key:b", "key:c", "key:d", "change:abcd:4"}));
  // The framework's own text is no user change, and an older one is dropped.
  set_text_field_text(view_, "set", 4);
  set_text_field_text(view_, "stale", 3);
  idle();
  EXPECT_EQ(text_field_text(view_), "set");
  EXPECT_EQ(text_field_count(view_), 4u);
  EXPECT_EQ(events().size(), 6u);
}

TEST_F(TextField, MaximumLengthCutsInsertions) {
  TextFieldProps props;
  props.max_length = 3;
  report_to_surface(props);
  set_text_field_text(view_, "ab", 0);
  GtkEditable* text = GTK_EDITABLE(text_field_widget(view_));
  int at = 2;
  gtk_editable_insert_text(text, "cd", 2, &at);
  gtk_editable_insert_text(text, "e", 1, &at);
  await_events(2);
  idle();
  EXPECT_EQ(text_field_text(view_), "abc");
  EXPECT_EQ(events(), (std::vector<std::string>{"key:c", "change:abc:1"}));
}

TEST_F(TextField, DeletionReportsBackspaceOnce) {
  report_to_surface(TextFieldProps{});
  set_text_field_text(view_, "xy", 0);
  gtk_editable_delete_text(GTK_EDITABLE(text_field_widget(view_)), 1, 2);
  await_events(2);
  idle();
  EXPECT_EQ(events(), (std::vector<std::string>{"key:Backspace", "change:x:1"}));
}

TEST_F(TextField, FocusAndBlurAreReported) {
  view_state_mut(view_)->event_mask.set(ViewEventKind::Focus);
  view_state_mut(view_)->event_mask.set(ViewEventKind::Blur);
  report_to_surface(TextFieldProps{});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  focus_text_field(view_);
  EXPECT_TRUE(run_until([&] { return events().size() >= 2; }));
  blur_text_field(view_);
  EXPECT_TRUE(run_until([&] { return events().size() >= 4; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"state:4", "focus", "state:0", "blur"}));
}

TEST_F(TextField, InterceptedPasteGoesToTheFrameworkOnly) {
  view_state_mut(view_)->event_mask.set(ViewEventKind::Paste);
  TextFieldProps props;
  props.intercept_paste = true;
  report_to_surface(props);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(text_field_widget(view_)), "word");
  g_signal_emit_by_name(text_field_widget(view_), "paste-clipboard");
  EXPECT_TRUE(run_until([&] { return !events().empty(); }));
  EXPECT_EQ(events(), (std::vector<std::string>{"paste:word"}));
  EXPECT_EQ(text_field_text(view_), "");
}

TEST_F(TextField, SelectionCountsAstralCharactersTwice) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  set_text_field_text(view_, "a\U0001F600bc", 0);
  set_text_field_selection(view_, 3, 5);
  int start = 0, end = 0;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(text_field_widget(view_)), &start, &end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 4);
}

}  // namespace
}  // namespace vyx::host
