// Text fields as real GTK widgets inside their view: the widget kind follows
// the props, text set by the framework waits for a composition to end.
#include "host/text_input.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "host/view_state.hpp"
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
  void TearDown() override { window_.reset(); }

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

}  // namespace
}  // namespace vyx::host
