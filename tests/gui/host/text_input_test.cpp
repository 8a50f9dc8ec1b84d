// Text fields as real GTK widgets inside their view: the widget kind follows
// the props, text set by the framework waits for a composition to end.
#include "host/text_input.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/view_state.hpp"
#include "vyx/engine/mailbox.hpp"
#include "host/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

// Puts text fields into a real window and checks both what the GTK widgets show and what is
// reported to the engine. Tests that pass no surface look at the widget alone; report_to_surface()
// adds a surface whose sender fills a mailbox, and events() turns its messages into short text
// lines in order of arrival. These lines pile up over a test, so expected counts are running
// totals. Framework actions go through the host functions, user actions through GTK edits and
// signals, and the loop must run wherever a report waits for an idle.
class TextField : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test meets a null view_.
    ASSERT_TRUE(testing::init_gtk());
    // The node id 5 is what events() expects on every view event.
    view_ = testing::test_view(5, Rect{0, 0, 200, 40}, ViewKind::TextInput);
    create_text_field(view_);
    window_.emplace(GTK_WIDGET(view_), 200, 40);
  }
  void TearDown() override {
    // The window goes before the surface, so the field is not left in a window while the surface
    // it reports to is destroyed. Tests without a surface leave surface_ null.
    window_.reset();
    if (surface_) destroy_surface(*surface_);
  }

  // A field that reports to a surface and listens to onKeyPress.
  void report_to_surface(const TextFieldProps& props) {
    surface_ = create_surface(DisplayInfo{}, std::make_shared<PlainHooks>());
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    // Key presses are sent only to views that listen, hence the bit. The tests set none for text
    // changes, yet expect those reports.
    view_state_mut(view_)->event_mask.set(ViewEventKind::KeyPress);
    apply_text_field_props(surface_.get(), view_, props);
  }
  // "key:<text>" and "change:<text>:<count>" lines, in order.
  std::vector<std::string> events() {
    // Drains the mailbox and appends to events_, so each call returns all lines since the start of
    // the test. An item yields at most one line, since it is either a state message or a view
    // event.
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
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::SubmitEditing)) {
        auto change = read_text_change(e->value);
        events_.push_back("submit:" + change->text + ":" + std::to_string(change->event_count));
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::SelectionChange)) {
        events_.push_back("select:" + number(e->value, "start") + "-" + number(e->value, "end"));
      } else if (e->kind == static_cast<uint32_t>(ViewEventKind::CaretMove)) {
        const Value& b = *e->value.field("bounds");
        events_.push_back("caret:" + number(b, "x") + "," + number(b, "y") + "," + number(b, "width") + "," +
                          number(b, "height"));
      }
    }
    return events_;
  }
  // Rounds to a whole number so that positions and sizes compare as text; 12.6 becomes "13".
  static std::string number(const Value& v, const char* name) {
    return std::to_string(static_cast<int>(std::lround(*v.field(name)->as_number())));
  }
  void listen(ViewEventKind kind) { view_state_mut(view_)->event_mask.set(kind); }
  // The widget's box in the view's coordinates.
  graphene_rect_t bounds_in_view(GtkWidget* widget) {
    graphene_rect_t r;
    // Layout must have settled first, or the bounds would be those from before the last change.
    EXPECT_TRUE(window_->settle(GTK_WIDGET(view_)));
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(view_), &r));
    return r;
  }
  // The events without the interaction state messages.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (!e.starts_with("state:")) out.push_back(e);
    }
    return out;
  }
  void idle() { testing::take_display_events(); }
  // Runs the loop until n events arrived (the change report comes at an idle).
  void await_events(size_t n) { EXPECT_TRUE(run_until([&] { return events().size() >= n; })); }

  std::shared_ptr<Surface> surface_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  // Grows over the test; only the submit test clears it, between its rounds.
  std::vector<std::string> events_;
  // Not owned here. The test that takes the view out of the window sets this to null.
  VyxView* view_ = nullptr;
  // Optional so that SetUp can build it after GTK is initialised and TearDown can end it ahead of
  // the surface.
  std::optional<testing::TestWindow> window_;
};

TEST_F(TextField, WidgetKindFollowsMultilineAndKeepsText) {
  TextFieldProps props;
  props.placeholder = "Name";
  apply_text_field_props(nullptr, view_, props);
  ASSERT_TRUE(GTK_IS_TEXT(text_field_widget(view_)));
  // In its text box, which stands for it in the accessibility tree.
  GtkWidget* box = text_field_accessible(view_);
  EXPECT_TRUE(gtk_widget_get_parent(text_field_widget(view_)) == box);
  EXPECT_TRUE(gtk_widget_get_parent(box) == GTK_WIDGET(view_));
  set_text_field_text(view_, "hello", 0);

  props.multiline = true;
  apply_text_field_props(nullptr, view_, props);
  // Changing the kind replaces the widget, so a pointer from before the props change must not be
  // used any more.
  GtkWidget* multi = text_field_widget(view_);
  ASSERT_TRUE(GTK_IS_TEXT_VIEW(multi));
  EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(multi)));
  EXPECT_EQ(text_field_text(view_), "hello");
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(multi));
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  EXPECT_EQ(gtk_text_iter_get_offset(&caret), 5) << "the caret goes to the end";
  // The text was set with count 0, and moving it into the new widget must not raise that.
  EXPECT_EQ(text_field_count(view_), 0u) << "the transfer is no user change";

  props.multiline = false;
  props.secure = true;
  apply_text_field_props(nullptr, view_, props);
  ASSERT_TRUE(GTK_IS_TEXT(text_field_widget(view_)));
  EXPECT_TRUE(gtk_widget_get_parent(text_field_widget(view_)) == GTK_WIDGET(view_)) << "a secret has no text box";
  EXPECT_EQ(text_field_text(view_), "hello");
  EXPECT_FALSE(gtk_text_get_visibility(GTK_TEXT(text_field_widget(view_))));
  EXPECT_EQ(gtk_text_get_invisible_char(GTK_TEXT(text_field_widget(view_))), 0x2022u);
}

TEST_F(TextField, PlaceholderShowsOnlyForAnEmptyField) {
  TextFieldProps props;
  props.placeholder = "Search";
  apply_text_field_props(nullptr, view_, props);
  GtkWidget* label = nullptr;
  // The placeholder is a label directly under the view, not text inside the input widget, so it is
  // found among the view's children.
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view_)); c; c = gtk_widget_get_next_sibling(c)) {
    if (GTK_IS_LABEL(c)) label = c;
  }
  ASSERT_TRUE(label);
  EXPECT_TRUE(gtk_widget_get_visible(label));
  set_text_field_text(view_, "x", 0);
  EXPECT_FALSE(gtk_widget_get_visible(label));
  set_text_field_text(view_, "", 0);
  EXPECT_TRUE(gtk_widget_get_visible(label));
  // Emitted by hand to stand in for an input method. The field's own text is still empty here;
  // only the composition hides the label.
  g_signal_emit_by_name(text_field_widget(view_), "preedit-changed", "ka");
  EXPECT_FALSE(gtk_widget_get_visible(label)) << "a composition hides it";
}

TEST_F(TextField, TextSetDuringCompositionWaitsForItsEnd) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  GtkWidget* text = text_field_widget(view_);
  g_signal_emit_by_name(text, "preedit-changed", "ni");
  EXPECT_TRUE(gtk_widget_has_css_class(text, "vyx-composing"));
  set_text_field_text(view_, "later", 0);
  // The new text is held back, so the field still reads as empty while the composition runs.
  EXPECT_EQ(text_field_text(view_), "");

  // An empty preedit string ends the composition. The waiting text is then applied while the loop
  // runs, not necessarily inside this signal.
  g_signal_emit_by_name(text, "preedit-changed", "");
  EXPECT_FALSE(gtk_widget_has_css_class(text, "vyx-composing"));
  EXPECT_TRUE(run_until([&] { return text_field_text(view_) == "later"; }));
}

TEST_F(TextField, ChangesBeforeTheIdleGiveOneReport) {
  report_to_surface(TextFieldProps{});
  GtkEditable* text = GTK_EDITABLE(text_field_widget(view_));
  int at = 0;
  gtk_editable_insert_text(text, "a", 1, &at);
  // Two lines: the key is reported with the edit, the change at the following idle.
  await_events(2);
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a", "change:a:1"}));
  // The insert call moves "at" forward, so the letters are appended. Three edits raise the count
  // from 1 to 4, but the single change line carries only the final "abcd" and 4.
  for (const char* c : {"b", "c", "d"}) gtk_editable_insert_text(text, c, 1, &at);
  await_events(6);
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a", "change:a:1", "key:b", "key:c", "key:d", "change:abcd:4"}));
  // The framework's own text is no user change, and an older one is dropped.
  set_text_field_text(view_, "set", 4);
  // The field's count is 4. The call above with 4 is accepted, this one with 3 is older than the
  // user's last edit and is dropped.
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
  // With "ab" in the field and a maximum of 3 there is room for one character: "c" goes in, "d" is
  // cut, and the key line names only "c".
  gtk_editable_insert_text(text, "cd", 2, &at);
  // The field is full, so this insertion gives neither a key nor a change.
  gtk_editable_insert_text(text, "e", 1, &at);
  await_events(2);
  // Lets anything still pending arrive, so the exact comparison below also proves that no further
  // line follows.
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
  // The widget needs to be laid out in its window before it can take the focus.
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  focus_text_field(view_);
  EXPECT_TRUE(run_until([&] { return events().size() >= 2; }));
  blur_text_field(view_);
  EXPECT_TRUE(run_until([&] { return events().size() >= 4; }));
  // The interaction state message comes ahead of the focus or blur event it belongs to.
  EXPECT_EQ(events(), (std::vector<std::string>{"state:4", "focus", "state:0", "blur"}));
}

// A pending report keeps the field's state after its view is gone, and the
// widget can still change then (a paste completing late): nothing is sent.
TEST_F(TextField, WidgetChangesAfterTheViewIsGoneAreIgnored) {
  report_to_surface(TextFieldProps{});
  // This reference keeps the widget alive after its view is gone, so the signals below still have
  // a valid target.
  GtkWidget* text = GTK_WIDGET(g_object_ref(text_field_widget(view_)));
  int at = 0;
  // Leaves a change report pending. It is never sent: the only line expected at the end is the
  // key, which went out at once.
  gtk_editable_insert_text(GTK_EDITABLE(text), "a", 1, &at);
  // Taking the child out of the window is what ends the view; the pointer is cleared next so that
  // nothing uses it.
  gtk_window_set_child(window_->window(), nullptr);
  view_ = nullptr;
  gtk_editable_insert_text(GTK_EDITABLE(text), "b", 1, &at);
  gtk_editable_delete_text(GTK_EDITABLE(text), 0, 1);
  g_signal_emit_by_name(text, "preedit-changed", "ka");
  g_signal_emit_by_name(text, "activate");
  idle();
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a"}));
  g_object_unref(text);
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
  // The widget's own paste must not run as well, or "word" would also be in the field.
  EXPECT_EQ(text_field_text(view_), "");
}

TEST_F(TextField, SelectionCountsAstralCharactersTwice) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  // The emoji is one character but two UTF-16 units: "a" is at 0, the emoji at 1 and 2, "b" at 3,
  // "c" at 4. The range 3 to 5 thus selects "bc", which GTK counts as 2 to 4.
  set_text_field_text(view_, "a\U0001F600bc", 0);
  set_text_field_selection(view_, 3, 5);
  int start = 0, end = 0;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(text_field_widget(view_)), &start, &end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 4);
}

TEST_F(TextField, ReplacedTextKeepsTheCaretWhileItReaches) {
  // A caret within the old text stays where it was if the new text reaches that far, as with 2 in
  // "xy". One at the very end follows the end: 2 in "ab" becomes 5 in "vwxyz".
  struct Case {
    const char* before;
    int caret;
    const char* after;
    int expected;
  } cases[] = {{"abcde", 2, "xy", 2}, {"ab", 2, "vwxyz", 5}, {"abcde", 1, "vwxyz", 1}};
  // Runs the same cases on both widget kinds. The second round turns the existing field into a
  // multi-line one, so the widget is fetched anew for each check.
  for (bool multiline : {false, true}) {
    TextFieldProps props;
    props.multiline = multiline;
    apply_text_field_props(nullptr, view_, props);
    for (const auto& c : cases) {
      set_text_field_text(view_, c.before, 0);
      set_text_field_selection(view_, c.caret, c.caret);
      set_text_field_text(view_, c.after, 0);
      int caret = -1;
      if (multiline) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_field_widget(view_)));
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
        caret = gtk_text_iter_get_offset(&at);
      } else {
        caret = gtk_editable_get_position(GTK_EDITABLE(text_field_widget(view_)));
      }
      EXPECT_EQ(caret, c.expected) << c.before << " -> " << c.after << (multiline ? " (multi-line)" : "");
    }
  }
}

TEST_F(TextField, SelectionIsReportedInUtf16AfterTheChange) {
  listen(ViewEventKind::SelectionChange);
  report_to_surface(TextFieldProps{});
  GtkEditable* text = GTK_EDITABLE(text_field_widget(view_));
  int at = 0;
  gtk_editable_insert_text(text, "a\U0001F600bc", -1, &at);
  // GTK position 4 is behind the last character, reported as 5 because the emoji takes two units.
  gtk_editable_set_position(text, 4);
  await_events(3);
  // The position moved before the change report: one selection, after it.
  EXPECT_EQ(events(), (std::vector<std::string>{"key:a\U0001F600bc", "change:a\U0001F600bc:1", "select:5-5"}));
  gtk_editable_select_region(text, 2, 4);
  // Read without running the loop: with no change report pending, a selection is reported
  // immediately.
  EXPECT_EQ(events().back(), "select:3-5");
  const size_t seen = events().size();
  // Only the direction differs. The range is still 3 to 5 once ordered, so no line is added.
  gtk_editable_select_region(text, 4, 2);
  EXPECT_EQ(events().size(), seen) << "the same range again is not reported";
}

TEST_F(TextField, CaretMovesAreReportedInViewCoordinatesWhileFocused) {
  listen(ViewEventKind::CaretMove);
  report_to_surface(TextFieldProps{});
  set_text_field_text(view_, "abc", 0);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  GtkEditable* text = GTK_EDITABLE(text_field_widget(view_));
  gtk_editable_set_position(text, 0);
  EXPECT_TRUE(events().empty()) << "nothing while the field has no focus";
  focus_text_field(view_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(text)); }));
  gtk_editable_set_position(text, 3);
  // Exactly one line for the move from 0 to 3, with the state messages of the focus change
  // filtered out.
  ASSERT_EQ(heard().size(), 1u) << ::testing::PrintToString(events());
  const std::string first = heard()[0];
  EXPECT_TRUE(first.starts_with("caret:")) << first;
  EXPECT_NE(first.find(",1,"), std::string::npos) << "a thin caret is one wide: " << first;

  // The field moves 20 down inside its view: the caret follows at an idle.
  set_text_field_frame(view_, Rect{0, 20, 200, 40});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  // The caret's index in the text is unchanged, so this second report comes from the new frame
  // alone.
  EXPECT_TRUE(run_until([&] { return heard().size() >= 2; }));
  graphene_rect_t a = bounds_in_view(GTK_WIDGET(text));
  EXPECT_EQ(a.origin.y, 20.0f);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(sscanf(heard()[0].c_str(), "caret:%d,%d", &x0, &y0), 2);
  ASSERT_EQ(sscanf(heard()[1].c_str(), "caret:%d,%d", &x1, &y1), 2);
  // Only the vertical position may differ, by the same 20 that the frame moved.
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0 + 20);
}

// A text longer than its field shows from its start while the field does
// not have the focus, wherever the caret rule put the caret; with the
// focus, the caret is kept in view.
TEST_F(TextField, AFieldWithoutTheFocusShowsTheStartOfALongText) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  GtkWidget* text = text_field_widget(view_);
  set_text_field_frame(view_, Rect{0, 0, 60, 40});
  auto offset = [&] {
    int at = 0;
    // The scroll offset of GtkText is how far the text is shifted to the left in pixels; 0 shows
    // its start.
    g_object_get(text, "scroll-offset", &at, nullptr);
    return at;
  };
  const std::string long_text = "a text that is far longer than its field is wide";
  set_text_field_text(view_, long_text, 0);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  EXPECT_EQ(offset(), 0);
  focus_text_field(view_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(text); }));
  // Position -1 means the end of the text, which does not fit into the 60 wide frame.
  gtk_editable_set_position(GTK_EDITABLE(text), -1);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  EXPECT_GT(offset(), 0) << "the caret at the end is in view";
  blur_text_field(view_);
  // Waits for both conditions, since the focus can be gone before the offset is back at 0.
  EXPECT_TRUE(run_until([&] { return !gtk_widget_has_focus(text) && offset() == 0; }));
  // A text that fits keeps its caret where the rule put it.
  set_text_field_text(view_, "ab", 0);
  set_text_field_selection(view_, 2, 2);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(text)), 2);
}

TEST_F(TextField, SingleLineFieldIsCentredOnItsFrame) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  GtkWidget* text = text_field_widget(view_);
  int needed = 0;
  gtk_widget_measure(text, GTK_ORIENTATION_VERTICAL, -1, &needed, nullptr, nullptr, nullptr);
  // The minimum height must exceed the 10 high frame below, or the case of a frame that is too
  // small would not be tested.
  ASSERT_GT(needed, 10);
  set_text_field_frame(view_, Rect{0, 0, 200, 10});
  graphene_rect_t small = bounds_in_view(text);
  EXPECT_EQ(small.size.height, float(needed));
  // The widget keeps its minimum height and sticks out evenly above and below. With a minimum of
  // 21 the origin would be -5.5, and the tolerance accepts -5 or -6.
  EXPECT_NEAR(small.origin.y, (10.0f - needed) / 2, 0.5f) << "whole pixels";
  set_text_field_frame(view_, Rect{0, 0, 200, 40});
  graphene_rect_t tall = bounds_in_view(text);
  // With enough room the widget fills the frame instead of being centred at its minimum height.
  EXPECT_EQ(tall.origin.y, 0.0f);
  EXPECT_EQ(tall.size.height, 40.0f);
}

TEST_F(TextField, MultilineSpacingScrollingAndInvisibleField) {
  TextFieldProps props;
  props.multiline = true;
  props.text_style.line_height = 40;
  apply_text_field_props(nullptr, view_, props);
  GtkTextView* tv = GTK_TEXT_VIEW(text_field_widget(view_));
  const int above = gtk_text_view_get_pixels_above_lines(tv);
  const int below = gtk_text_view_get_pixels_below_lines(tv);
  EXPECT_GT(above, 0);
  // The extra line height is split in half and an odd pixel goes below: 21 extra would give 10
  // above and 11 below.
  EXPECT_TRUE(below == above || below == above + 1) << above << " " << below;
  // Lines wrapped within a paragraph get the whole extra height between them, so they stand as far
  // apart as separate paragraphs.
  EXPECT_EQ(gtk_text_view_get_pixels_inside_wrap(tv), above + below);

  // Short content: scrolling far stays at the start.
  set_text_field_text(view_, "one line", 0);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  GtkWidget* scroller = gtk_widget_get_parent(GTK_WIDGET(tv));
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  scroll_text_field_to(view_, 1000);
  // The target of 1000 is limited to the scrollable range, which for a single short line leaves
  // only the start.
  EXPECT_EQ(gtk_adjustment_get_value(adj), gtk_adjustment_get_lower(adj));
  EXPECT_TRUE(gtk_widget_get_can_target(scroller));

  // Hidden caret and transparent text: untargetable, and never too small
  // for the input method.
  props.caret_hidden = true;
  // Colours here have alpha in the last byte, so this is red with no opacity.
  props.text_color = 0xff000000;
  props.text_style.line_height = 0;
  apply_text_field_props(nullptr, view_, props);
  set_text_field_frame(view_, Rect{0, 0, 4, 4});
  graphene_rect_t r = bounds_in_view(scroller);
  EXPECT_FALSE(gtk_widget_get_can_target(scroller));
  // The frame is only 4 high, yet the scroller must come out larger than 6.
  EXPECT_GT(r.size.height, 6.0f);
  // The width is derived from the height, not from the frame: a height of 20 would give a width of
  // 36.
  EXPECT_EQ(r.size.width, 2 * (r.size.height - 2));
}

TEST_F(TextField, TextColourRuleFollowsTheView) {
  apply_text_field_props(nullptr, view_, TextFieldProps{});
  GtkWidget* text = text_field_widget(view_);
  // Reads the colour that the style rules resolve to, as three numbers from 0 to 255, so the test
  // sees the effect and not the style text.
  auto colour = [&] {
    GdkRGBA c;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(text), &c);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::to_string(std::lround(c.red * 255)) + "," + std::to_string(std::lround(c.green * 255)) + "," +
           std::to_string(std::lround(c.blue * 255));
  };
  EXPECT_EQ(colour(), "0,0,0");
  view_state_mut(view_)->overrides.set(19, AnimatedValue::color(0x00ff00ff));
  // Setting the override does not restyle the widget by itself in this test; the rule is written
  // again by this call.
  text_color_css(view_);
  EXPECT_EQ(colour(), "0,255,0") << "an animated colour wins over the props";
  // An empty optional takes the override away, so the colour from the props counts again.
  view_state_mut(view_)->overrides.set(19, std::nullopt);
  text_color_css(view_);
  EXPECT_EQ(colour(), "0,0,0") << "without one the props' colour shows again";
  TextFieldProps red;
  red.text_color = 0xff0000ff;
  apply_text_field_props(nullptr, view_, red);
  text_color_css(view_);
  EXPECT_EQ(colour(), "255,0,0") << "a new styled colour comes with the props";
}

TEST_F(TextField, SubmitReportsAndBlursAsAsked) {
  listen(ViewEventKind::SubmitEditing);
  // With the behaviour unset, blur_on_submit decides. A set behaviour wins over it: 0 keeps the
  // focus although blurring is asked for, and 1 gives it up although it is not.
  struct Case {
    uint8_t behavior;
    bool blur_on_submit;
    bool keeps_focus;
  } cases[] = {{kSubmitBehaviorUnset, true, false}, {kSubmitBehaviorUnset, false, true}, {0, true, true}, {1, false, false}};
  TextFieldProps props;
  report_to_surface(props);
  ASSERT_TRUE(window_->settle(GTK_WIDGET(view_)));
  // Fetched once, which is enough because the rounds change only the submit props and the widget
  // kind stays the same.
  GtkWidget* text = text_field_widget(view_);
  set_text_field_text(view_, "go", 0);
  for (const auto& c : cases) {
    props.submit_behavior = c.behavior;
    props.blur_on_submit = c.blur_on_submit;
    apply_text_field_props(surface_.get(), view_, props);
    focus_text_field(view_);
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(text); }));
    // Drains first and clears after, so that the lines from gaining the focus do not count in this
    // round.
    events();
    events_.clear();
    g_signal_emit_by_name(text, "activate");
    // The count is 0 because "go" was set by the framework and no user edit followed.
    EXPECT_EQ(heard(), (std::vector<std::string>{"key:Enter", "submit:go:0"})) << int(c.behavior);
    // Checked straight after the signal with no loop run, so the focus must be dropped within the
    // submit itself.
    EXPECT_EQ(gtk_widget_has_focus(text), c.keeps_focus) << int(c.behavior) << " " << c.blur_on_submit;
  }
}

}  // namespace
}  // namespace vyx::host
