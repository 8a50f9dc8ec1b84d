// Selectable text views: the selection logic by direct calls, and real
// pointer and key events through xdotool on the test display.
#include "host/text/text_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/render_fixture.hpp"
#include "tests/support/text_fixture.hpp"

namespace vyx::host::testing {
namespace {

using Range = std::pair<uint32_t, uint32_t>;

// Offsets count UTF-16 units although the text is UTF-8, and ranges are half-open. The three
// ideographs after "ab" take nine bytes yet give 2 to 5, and one emoji, a surrogate pair, gives 0
// to 2 even when asked at its second half.
TEST(TextUnitRangeTest, WordsAndParagraphs) {
  struct Case {
    const char* text;
    uint32_t offset;
    TextGranularity unit;
    Range range;
  } cases[] = {
      {"say don't stop", 6, TextGranularity::Word, {4, 9}},
      {"say don't stop", 7, TextGranularity::Word, {4, 9}},   // on the apostrophe
      {"'tis here", 0, TextGranularity::Word, {0, 1}},        // apostrophe first: alone
      {"a  'quoted'", 3, TextGranularity::Word, {3, 4}},      // no word character before it
      {"one   two", 4, TextGranularity::Word, {3, 6}},        // the run of spaces
      {"ab\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97" "cd", 3, TextGranularity::Word, {2, 5}},  // the ideographs
      {"x, y", 1, TextGranularity::Word, {1, 2}},             // punctuation alone
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, TextGranularity::Word, {0, 2}},  // other: one character
      {"caf\xc3\xa9" "s_2", 2, TextGranularity::Word, {0, 7}},
      {"first\nsecond one\rthird", 9, TextGranularity::Paragraph, {6, 16}},
      {"first\nsecond", 5, TextGranularity::Paragraph, {0, 5}},  // on the break itself
      {"only", 2, TextGranularity::Paragraph, {0, 4}},
      {"", 0, TextGranularity::Word, {0, 0}},
  };
  // The failure message names text and offset, and EXPECT lets the remaining cases run after a
  // failure.
  for (const auto& c : cases) {
    EXPECT_EQ(text_unit_range(c.text, c.offset, c.unit), c.range) << c.text << " at " << c.offset;
  }
}

// The classes decide which neighbours join into one word: 0 is space, 1 letters, digits and
// underscore, 2 ideographs and Hangul, 3 everything else. The argument is a whole code point,
// since 0x20001 would not fit in one UTF-16 unit.
TEST(TextUnitRangeTest, CharacterClasses) {
  EXPECT_EQ(word_char_class(' '), 0);
  EXPECT_EQ(word_char_class(0x3000), 0);
  EXPECT_EQ(word_char_class(0xac00), 2);
  EXPECT_EQ(word_char_class(0x20001), 2);
  EXPECT_EQ(word_char_class('_'), 1);
  EXPECT_EQ(word_char_class(0x00e9), 1);
  EXPECT_EQ(word_char_class(0x0663), 1);  // Arabic-Indic digit
  EXPECT_EQ(word_char_class('-'), 3);
}

// The text context is shared by all tests of a suite, while the views belong to a single test and
// are released after it.
class TextViewTest : public RenderTest {
 protected:
  static void SetUpTestSuite() { context_ = dejavu_context().release(); }
  static void TearDownTestSuite() {
    delete context_;
    // The derived event suite runs the same set-up and tear-down again, so the pointer must not
    // keep the freed context between the two.
    context_ = nullptr;
  }
  static TextContext& context() { return *context_; }

  void TearDown() override {
    for (VyxView* v : views_) {
      // A new widget starts with a floating reference. Sinking it first makes it an ordinary one,
      // which the unref can then drop.
      g_object_ref_sink(v);
      g_object_unref(v);
    }
    RenderTest::TearDown();
  }

  // Makes a view 360 wide with its text laid out at 340 from (10, 10), which leaves 10 pixels on
  // either side. The view is also noted for release in TearDown.
  VyxView* selectable_view(const std::string& text, uint8_t selectable = 1) {
    TextContent content = plain_text(text);
    content.selectable = selectable;
    VyxView* v = view(7, {0, 0, 360, 80});
    set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {10, 10});
    views_.push_back(v);
    return v;
  }
  // Gives nullopt both when the view has no selection state at all and when the state holds no
  // selection, so a test that cares about the difference must look at text_selection itself.
  static std::optional<Range> selection(VyxView* v) {
    auto sel = view_state(v)->text_selection;
    if (!sel || !sel->has_selection) return std::nullopt;
    return sel->selection;
  }
  // View coordinates of the middle of the glyph at a UTF-16 offset.
  static std::pair<float, float> glyph_point(VyxView* v, uint32_t offset) {
    // An offset without a glyph falls back to (0, 0), so a wrong offset shows up as a failed
    // expectation and not as a crash.
    return glyph_center(*view_state(v), offset).value_or(std::pair{0.0f, 0.0f});
  }

  std::vector<VyxView*> views_;
  static inline TextContext* context_ = nullptr;
};

TEST_F(TextViewTest, SelectableContentGetsItsControllersAndLosesThem) {
  VyxView* v = selectable_view("pick me");
  ASSERT_TRUE(view_state(v)->text_selection);
  EXPECT_TRUE(view_state(v)->text_selection->click);
  TextContent plain = plain_text("pick me");
  // The words and the layout width stay the same and only the selectable flag differs, yet the
  // selection state must go, focus must be refused and a repaint must be forced.
  set_view_text(v, std::make_shared<const TextContent>(plain), lay_out(context(), plain, 340), {10, 10});
  EXPECT_FALSE(view_state(v)->text_selection);
  EXPECT_FALSE(gtk_widget_get_focusable(GTK_WIDGET(v)));
  EXPECT_TRUE(view_state(v)->force_repaint);
}

TEST_F(TextViewTest, ClicksSelectWordsParagraphsAndRanges) {
  VyxView* v = selectable_view("one two three\nnext line");
  // Offset 5 is the "w" of "two", which spans 4 to 7. The second argument of each press is the
  // click count: two takes the word, three the paragraph, one only places the caret and so clears.
  auto [x, y] = glyph_point(v, 5);
  press_text_selection(v, 2, 0, x, y);
  EXPECT_EQ(selection(v), Range(4, 7));
  press_text_selection(v, 3, 0, x, y);
  EXPECT_EQ(selection(v), Range(0, 13));  // the paragraph without its break
  press_text_selection(v, 1, 0, x, y);
  EXPECT_EQ(selection(v), std::nullopt);

  // Shift-click keeps the end farther from the click as the anchor.
  set_view_text_selection(v, Range(4, 7));
  // Three pixels right of the glyph's middle puts the caret after it, at 10. That is 6 away from
  // the start at 4 and 3 from the end at 7, so 4 stays as the anchor.
  auto [x9, y9] = glyph_point(v, 9);
  press_text_selection(v, 1, GDK_SHIFT_MASK, x9 + 3, y9);  // caret 10
  EXPECT_EQ(selection(v), Range(4, 10));
  // Caret 1 is 3 away from the start at 4 and 9 from the end at 10, so now the end stays and the
  // selection turns round.
  auto [x1, y1] = glyph_point(v, 1);
  press_text_selection(v, 1, GDK_SHIFT_MASK, x1 - 3, y1);  // caret 1, before the start
  EXPECT_EQ(selection(v), Range(1, 10));
}

TEST_F(TextViewTest, DragsPastTheirThresholdSelect) {
  VyxView* v = selectable_view("drag across these words");
  auto [x, y] = glyph_point(v, 0);
  press_text_selection(v, 1, 0, x - 3, y);
  // The drag is given as a distance from the press point, which is repeated in the last two
  // arguments. Three pixels are still below the threshold.
  extend_text_selection(v, 3, 0, x - 3, y);
  EXPECT_EQ(selection(v), std::nullopt);
  auto [x7, y7] = glyph_point(v, 7);
  // The press was at x - 3, so this distance ends at x7 - 3, just left of the middle of glyph 7,
  // and the caret lands at 7.
  extend_text_selection(v, x7 - x, 0, x - 3, y);
  EXPECT_EQ(selection(v), Range(0, 7));

  // After a press on a pressable span the limit is 10 pixels.
  TextContent content = plain_text("drag across these words");
  content.selectable = 1;
  // The span covers "drag", offsets 0 to 4, so the press on glyph 0 below falls on it.
  content.spans = {{kSpanPress, 0, 4}};
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {10, 10});
  press_text_selection(v, 1, 0, x, y);
  extend_text_selection(v, 8, 0, x, y);
  EXPECT_EQ(selection(v), std::nullopt);
  // Where 40 pixels end depends on the glyph widths, so only the existence of a selection is
  // checked.
  extend_text_selection(v, 40, 0, x, y);
  EXPECT_TRUE(selection(v));

  // A word drag extends by whole words.
  press_text_selection(v, 2, 0, x7, y7);
  EXPECT_EQ(selection(v), Range(5, 11));
  // Offset 13 lies in "these", 12 to 17. Joined with the word first pressed, 5 to 11, that gives 5
  // to 17, the space between included.
  auto [x13, y13] = glyph_point(v, 13);
  extend_text_selection(v, x13 - x7, 0, x7, y7);
  EXPECT_EQ(selection(v), Range(5, 17));
}

TEST_F(TextViewTest, KeysAndSelectedText) {
  // The object replacement character at offset 4 stands for the placeholder. It counts as one of
  // the ten units of the selection but is left out of the selected text, hence the two spaces in a
  // row.
  TextContent content = plain_text("box \xef\xbf\xbc here");
  content.selectable = 1;
  content.placeholders = {{4, 10, 10}};
  VyxView* v = view(8, {0, 0, 360, 80});
  views_.push_back(v);
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {});
  // The result says whether the key was used. Escape is used only while there is a selection to
  // clear, and a plain "a" not at all.
  EXPECT_FALSE(text_selection_key_pressed(v, GDK_KEY_Escape, 0, 0));
  EXPECT_FALSE(text_selection_key_pressed(v, GDK_KEY_a, 0, 0));
  // The capital keyval, as Caps Lock gives it, must work like the small one.
  EXPECT_TRUE(text_selection_key_pressed(v, GDK_KEY_A, 0, GDK_CONTROL_MASK));
  EXPECT_EQ(selection(v), Range(0, 10));
  EXPECT_EQ(view_selected_text(v), "box  here");
  EXPECT_TRUE(text_selection_key_pressed(v, GDK_KEY_Escape, 0, 0));
  EXPECT_EQ(selection(v), std::nullopt);

  // Without style runs Ctrl+A still takes the whole text.
  content.runs.clear();
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {});
  EXPECT_TRUE(text_selection_key_pressed(v, GDK_KEY_a, 0, GDK_CONTROL_MASK));
  EXPECT_EQ(selection(v), Range(0, 10));

  // The same bytes keep the selection; a change clears it.
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {});
  EXPECT_EQ(selection(v), Range(0, 10));
  // The new text is as long as the old one, so the range 0 to 10 would still fit; it is the
  // changed content that clears it.
  content.text = "box \xef\xbf\xbc hers";
  set_view_text(v, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {});
  EXPECT_EQ(selection(v), std::nullopt);
}

TEST_F(TextViewTest, InsideASelectableContainerTheViewDoesNotSelect) {
  VyxView* outer = view(9, {0, 0, 400, 100});
  views_.push_back(outer);
  // Set before the inner view gets its text. The double click below would otherwise select the
  // word, as the content itself is selectable.
  view_state_mut(outer)->props.edit().allows_text_selection = true;
  TextContent content = plain_text("contained");
  content.selectable = 1;
  VyxView* inner = child(outer, 10, {0, 0, 360, 80});
  set_view_text(inner, std::make_shared<const TextContent>(content), lay_out(context(), content, 340), {});
  auto [x, y] = glyph_point(inner, 2);
  press_text_selection(inner, 2, 0, x, y);
  EXPECT_EQ(selection(inner), std::nullopt);
}

// Real events on the test display.
class TextViewEventsTest : public TextViewTest {
 protected:
  // False covers both a program that could not be started and one that ended with an error.
  static bool xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    int status = 0;
    GError* error = nullptr;
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error)) {
      g_clear_error(&error);
      return false;
    }
    return g_spawn_check_wait_status(status, nullptr);
  }
  // The X window id of the test window, by its unique title.
  std::string window_id(const char* title) {
    // Stays null if the search cannot be started, which gives an empty id for the caller to check.
    gchar* out = nullptr;
    const std::string command = std::string("xdotool search --name ") + title;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    std::string id = out ? out : "";
    g_free(out);
    // The search prints one id per line; the first is kept without its line break.
    if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
    return id;
  }
  // Surface coordinates of a point of the view.
  static std::pair<int, int> on_surface(VyxView* v, GtkWindow* window, float x, float y) {
    graphene_point_t in = GRAPHENE_POINT_INIT(x, y);
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(v), GTK_WIDGET(window), &in, &out)) return {-1, -1};
    double sx = 0;
    double sy = 0;
    // The window's origin may lie inside its surface, for instance within client-side shadows, so
    // the offset is added before the pointer is moved.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
    return {int(out.x + sx), int(out.y + sy)};
  }
};

TEST_F(TextViewEventsTest, DoubleClickSelectAllEscapeAndClickOutside) {
  if (!xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  VyxView* v = selectable_view("Say don't stop");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The fixed heights put the label directly below the view, from y 80 on, which the click outside
  // relies on.
  gtk_widget_set_size_request(GTK_WIDGET(v), 360, 80);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(v));
  GtkWidget* below = gtk_label_new("below");
  gtk_widget_set_size_request(below, 360, 80);
  gtk_box_append(GTK_BOX(box), below);
  g_object_ref(v);  // the box owns it now; the fixture releases its own reference
  TestWindow window(box, 400, 200);
  gtk_window_set_title(window.window(), "text-view-events");
  ASSERT_TRUE(window.settle(GTK_WIDGET(v)));
  const std::string id = window_id("text-view-events");
  ASSERT_FALSE(id.empty());
  // Key events go to the focused window, so the focus must have arrived before any are sent.
  ASSERT_TRUE(xdotool("windowfocus --sync " + id));

  auto [gx, gy] = glyph_point(v, 6);  // the apostrophe of "don't"
  auto [sx, sy] = on_surface(v, window.window(), gx, gy);
  ASSERT_TRUE(xdotool("mousemove --window " + id + " " + std::to_string(sx) + " " + std::to_string(sy) +
                      " click --repeat 2 --delay 60 1"));
  // The events come through the display server, so the main loop has to run until their effect
  // shows.
  EXPECT_TRUE(run_until([&] { return selection(v) == Range(4, 9); })) << "no word selection";
  EXPECT_EQ(view_selected_text(v), "don't");
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(v)));
  // For looking at the drawing: TEXT_TEST_PICTURE names a PNG to write.
  if (const char* picture = g_getenv("TEXT_TEST_PICTURE")) {
    // The condition never holds, so this simply runs the main loop for 200 milliseconds and lets
    // the selection be drawn.
    run_until([] { return false; }, std::chrono::milliseconds(200));
    const std::string command = std::string("import -window root ") + picture;
    EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
  }

  ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+a"));
  EXPECT_TRUE(run_until([&] { return selection(v) == Range(0, 14); })) << "no select all";
  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_TRUE(run_until([&] { return !selection(v); })) << "escape kept the selection";

  // A click elsewhere in the window clears the selection; one inside does not.
  set_view_text_selection(v, Range(0, 3));
  auto [ix, iy] = on_surface(v, window.window(), 350, 70);
  ASSERT_TRUE(xdotool("mousemove --window " + id + " " + std::to_string(ix) + " " + std::to_string(iy) + " click 1"));
  take_display_events();
  EXPECT_EQ(selection(v), std::nullopt) << "a plain click inside moves the caret, clearing";
  // The click inside cleared the selection, so it is set again to give the next click something to
  // clear.
  set_view_text_selection(v, Range(0, 3));
  // In the view's coordinates y 130 is 50 pixels below its lower edge, on the label.
  auto [ox, oy] = on_surface(v, window.window(), 100, 130);
  ASSERT_TRUE(xdotool("mousemove --window " + id + " " + std::to_string(ox) + " " + std::to_string(oy) + " click 1"));
  EXPECT_TRUE(run_until([&] { return !selection(v); })) << "a click outside kept the selection";
}

}  // namespace
}  // namespace vyx::host::testing
