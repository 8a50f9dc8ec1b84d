// The viewer's status card drawn on the test display: its head (spinner or
// symbol), texts, rows and buttons as widgets, refused buttons dimmed with
// their reason as tooltip, and a rebuild only when the card changed.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/app/native/viewer_status_card.hpp"
#include "src/app/native/viewer_window.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using desktop::StatusAction;
using desktop::StatusCard;

// Returns direct children only, in sibling order, so the tests can read a card's parts by index.
// The pointers are borrowed from the widget tree: after a rebuild or removal of the card they must
// be fetched again.
std::vector<GtkWidget*> card_children(GtkWidget* widget) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    children.push_back(child);
  }
  return children;
}

// Depth first, a parent before its children, so matches come out in tree order. The root itself is
// tested too, and the walk goes on below a widget that matched.
template <typename Match>
void collect_widgets(GtkWidget* widget, const Match& match, std::vector<GtkWidget*>& found) {
  if (match(widget)) found.push_back(widget);
  for (GtkWidget* child : card_children(widget)) collect_widgets(child, match, found);
}

// The type check also accepts subclasses of the given type, as GObject instance checks do.
std::vector<GtkWidget*> widgets_of_type(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> found;
  collect_widgets(root, [type](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); }, found);
  return found;
}

// The texts inside buttons count as well, since a button's caption is a label of its own. That is
// why a card's list ends with its action titles.
std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> texts;
  for (GtkWidget* label : widgets_of_type(root, GTK_TYPE_LABEL)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
  return texts;
}

// An unset or empty variable means the system's temporary directory. Creating a directory that
// already exists is no error, so each test may call this; a real failure throws and fails the
// test.
std::string output_path(const char* name) {
  const char* dir = std::getenv("CORVANTA_TEST_OUTPUT_DIR");
  std::filesystem::path base = dir && *dir ? dir : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  return (base / name).string();
}

// Gives each test a fresh layer, window and card, while the style sheet is shared by the whole
// process. The card is declared after the window, so it is destroyed first, while the window
// object still exists.
class ViewerStatusCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test touches widgets without
    // a working GTK.
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    // The static initialiser runs once per process although SetUp runs for each test. Without it
    // every test would add another provider to the same display. The provider's reference is kept
    // and not released.
    static GtkCssProvider* provider = [] {
      GtkCssProvider* css = gtk_css_provider_new();
      const std::string text = viewer_stylesheet(1);
      gtk_css_provider_load_from_data(css, text.data(), static_cast<gssize>(text.size()));
      gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                                 kViewerStylePriority);
      return css;
    }();
    (void)provider;
    layer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(layer_, "cv-dim");
    gtk_widget_set_hexpand(layer_, TRUE);
    gtk_widget_set_vexpand(layer_, TRUE);
    window_ = std::make_unique<vyx::host::testing::TestWindow>(layer_, 640, 420);
    gtk_widget_add_css_class(GTK_WIDGET(window_->window()), kViewerWindowClass);
    // Each click appends its action's code, so clicked_ tells both how often and with which codes
    // the card called back.
    card_ = std::make_unique<ViewerStatusCard>(layer_, [this](uint8_t code) { clicked_.push_back(code); });
  }

  GtkWidget* layer_ = nullptr;
  std::unique_ptr<vyx::host::testing::TestWindow> window_;
  std::unique_ptr<ViewerStatusCard> card_;
  std::vector<uint8_t> clicked_;
};

// A card with one action, no refusal and no detail lines. Tone 2 is the one drawn with the "red"
// class, and the action's third field, true here, gives its button the "teal" class instead of
// "secondary".
StatusCard not_allowed_card() {
  return StatusCard{.title = "Not Allowed",
                    .message = "Atlas Workstation declined the connection.",
                    .actions = {StatusAction{"Try Again", std::nullopt, true, 0}},
                    .badge = "triangle",
                    .tone = 2};
}

TEST_F(ViewerStatusCardTest, ASymbolCardShowsItsTextsAndButtonsAndClicksCarryTheCode) {
  EXPECT_FALSE(gtk_widget_get_visible(layer_)) << "no card yet";
  // The return value tells whether the card on screen changed, which it does for a first card.
  ASSERT_TRUE(card_->show(not_allowed_card()));
  EXPECT_TRUE(gtk_widget_get_visible(layer_));
  GtkWidget* box = card_->card_box();
  ASSERT_TRUE(box);
  EXPECT_TRUE(gtk_widget_has_css_class(box, "cv-card"));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 10);
  // The box sits in a scroller that never grows past the card's width.
  GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(box));
  // The scroller is two parents up because GtkScrolledWindow wraps a child that cannot scroll by
  // itself, such as a GtkBox, in a viewport.
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroller));
  EXPECT_EQ(gtk_scrolled_window_get_max_content_width(GTK_SCROLLED_WINDOW(scroller)), 468);
  EXPECT_EQ(gtk_widget_get_parent(scroller), layer_);

  const std::vector<GtkWidget*> parts = card_children(box);
  // Fatal on purpose: the lines below index parts[0] to parts[3] and would read past the end of a
  // shorter list.
  ASSERT_EQ(parts.size(), 4u) << "symbol, title, message, actions";
  GtkWidget* symbol = parts[0];
  EXPECT_EQ(symbol, card_->symbol_box());
  EXPECT_TRUE(gtk_widget_has_css_class(symbol, "cv-symbol"));
  EXPECT_TRUE(gtk_widget_has_css_class(symbol, "red"));
  const std::vector<GtkWidget*> images = widgets_of_type(symbol, GTK_TYPE_IMAGE);
  ASSERT_EQ(images.size(), 1u) << "the SVG decodes";
  EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(images[0])), 24);
  EXPECT_EQ(gtk_widget_get_margin_top(images[0]), 12);
  EXPECT_TRUE(gtk_widget_has_css_class(parts[1], "cv-title"));
  EXPECT_EQ(gtk_label_get_max_width_chars(GTK_LABEL(parts[1])), 40);
  EXPECT_TRUE(gtk_widget_has_css_class(parts[2], "cv-detail"));
  EXPECT_EQ(gtk_label_get_max_width_chars(GTK_LABEL(parts[2])), 52);
  // Lines break between words where possible and inside a word that is too long for a line, so one
  // long name need not force the label wider.
  EXPECT_EQ(gtk_label_get_wrap_mode(GTK_LABEL(parts[2])), PANGO_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_label_get_justify(GTK_LABEL(parts[2])), GTK_JUSTIFY_CENTER);
  EXPECT_EQ(label_texts(box),
            (std::vector<std::string>{"Not Allowed", "Atlas Workstation declined the connection.", "Try Again"}));

  const std::vector<GtkWidget*> buttons = widgets_of_type(parts[3], GTK_TYPE_BUTTON);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_TRUE(gtk_widget_has_css_class(parts[3], "cv-actions"));
  EXPECT_TRUE(gtk_widget_has_css_class(buttons[0], "cv-action"));
  EXPECT_TRUE(gtk_widget_has_css_class(buttons[0], "teal"));
  EXPECT_TRUE(gtk_widget_get_sensitive(buttons[0]));
  // GTK returns NULL, not an empty string, for a widget without a tooltip, so an action that is
  // not refused must leave it unset.
  EXPECT_EQ(gtk_widget_get_tooltip_text(buttons[0]), nullptr);
  // Emitting the signal runs its handlers before the call returns, so no pointer event or main
  // loop turn is needed before clicked_ is checked.
  g_signal_emit_by_name(buttons[0], "clicked");
  // The braces make a list with one element of value 0, the action's code, not an empty vector of
  // size zero.
  EXPECT_EQ(clicked_, std::vector<uint8_t>{0});

  ASSERT_TRUE(window_->settle(layer_));
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window_->window()), output_path("viewer-card-refused.png")));
}

// The card of a session this computer's media path ended, as drawn.
TEST_F(ViewerStatusCardTest, AVideoStoppedHereCardNamesThisComputer) {
  desktop::ViewerStatus status{desktop::ViewerStatus::Kind::Ended,
                               desktop::DesktopState{.kind = desktop::DesktopStateKind::Ended, .code = 11}};
  status.local_media = true;
  // The card comes from the status model instead of being written out by hand, so this test covers
  // the choice of words together with the drawing.
  ASSERT_TRUE(card_->show(desktop::status_card_model(status, "Atlas Workstation")));
  // The whole list is compared, so an extra label, such as a detail row, would fail as well as a
  // wrong text.
  EXPECT_EQ(label_texts(card_->card_box()),
            (std::vector<std::string>{"Video Stopped", "The video decoder on this computer stopped. Try again.",
                                      "Try Again"}));
  ASSERT_TRUE(window_->settle(layer_));
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window_->window()), output_path("viewer-card-video-stopped.png")));
}

// Only the first of the two actions is refused, which shows that a refusal dims its own button and
// leaves its neighbour usable. The same card is then shown again without the refusal.
TEST_F(ViewerStatusCardTest, ARefusedButtonIsDimmedWithItsReasonUntilTheRefusalGoes) {
  const std::string refusal = "The current session does not offer this action.";
  StatusCard card{.title = "Session Taken Over",
                  .message = "Another device took over the screen of Atlas.",
                  .actions = {StatusAction{"Take Over\u2026", refusal, true, 1},
                              StatusAction{"Try Again", std::nullopt, false, 0}},
                  .badge = "triangle",
                  .tone = 2};
  ASSERT_TRUE(card_->show(card));
  std::vector<GtkWidget*> buttons = widgets_of_type(card_->card_box(), GTK_TYPE_BUTTON);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_FALSE(gtk_widget_get_sensitive(buttons[0]));
  // The string comparison also copes with a missing tooltip: a null pointer fails the check
  // instead of being read.
  EXPECT_STREQ(gtk_widget_get_tooltip_text(buttons[0]), refusal.c_str());
  EXPECT_TRUE(gtk_widget_has_css_class(buttons[1], "secondary"));
  EXPECT_TRUE(gtk_widget_get_sensitive(buttons[1]));
  ASSERT_TRUE(window_->settle(layer_));
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window_->window()), output_path("viewer-card-refused-take-over.png")));

  // Nothing but the refusal differs from the card already shown, so the rebuild below proves that
  // the comparison of cards looks inside the actions.
  card.actions[0].refusal.reset();
  ASSERT_TRUE(card_->show(card)) << "the refusal went: rebuilt";
  // The rebuild made new widgets, so the earlier button pointers are stale and have to be replaced
  // before use.
  buttons = widgets_of_type(card_->card_box(), GTK_TYPE_BUTTON);
  EXPECT_TRUE(gtk_widget_get_sensitive(buttons[0]));
  EXPECT_EQ(gtk_widget_get_tooltip_text(buttons[0]), nullptr);
}

// Goes through the three outcomes of show: an equal card returns false and keeps the box, a
// changed one returns true and replaces it, and no card at all returns true and empties the layer.
TEST_F(ViewerStatusCardTest, OnlyAChangedCardIsRebuilt) {
  StatusCard card{.title = "Atlas isn’t ready for Remote Desktop yet.",
                  .detail_lines = {"Log in to a graphical desktop on Atlas.", "Install PipeWire on Atlas."},
                  .actions = {StatusAction{"Try Again", std::nullopt, true, 0}},
                  .badge = "wrench",
                  .tone = 1};
  ASSERT_TRUE(card_->show(card));
  GtkWidget* first = card_->card_box();
  EXPECT_FALSE(card_->show(card));
  EXPECT_FALSE(card_->show(card));
  EXPECT_EQ(card_->card_box(), first) << "the same card adds no widget";
  // A count of one rules out a second card placed beside the first, which comparing box pointers
  // alone would not notice.
  EXPECT_EQ(card_children(layer_).size(), 1u);

  // The rows: a warning mark and the text each.
  const std::vector<GtkWidget*> parts = card_children(first);
  // Parts that have no content are left out, not kept empty: with no message, the rows move up to
  // index 2, where the message stood in the other card.
  ASSERT_EQ(parts.size(), 4u) << "symbol, title, rows, actions (no message)";
  const std::vector<GtkWidget*> rows = card_children(parts[2]);
  ASSERT_EQ(rows.size(), 2u);
  for (GtkWidget* row : rows) {
    EXPECT_TRUE(gtk_widget_has_css_class(row, "cv-row"));
    const std::vector<GtkWidget*> cells = card_children(row);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_TRUE(GTK_IS_IMAGE(cells[0]));
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(cells[0])), 14);
    EXPECT_TRUE(gtk_widget_has_css_class(cells[1], "cv-row-text"));
  }
  ASSERT_TRUE(window_->settle(layer_));
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window_->window()), output_path("viewer-card-rows.png")));

  card.detail_lines[1] = "Install PipeWire on Atlas now.";
  ASSERT_TRUE(card_->show(card)) << "one row's text changed";
  EXPECT_NE(card_->card_box(), first);
  // The old card has to leave the layer when the new one comes in, so the count stays at one.
  EXPECT_EQ(card_children(layer_).size(), 1u);

  // Removing the card counts as a change. The layer is hidden along with it, so it does not stay
  // over the window without a card.
  EXPECT_TRUE(card_->show(std::nullopt));
  EXPECT_FALSE(gtk_widget_get_visible(layer_));
  EXPECT_EQ(card_->card_box(), nullptr);
  EXPECT_TRUE(card_children(layer_).empty());
}

TEST_F(ViewerStatusCardTest, HeadIsTheSpinnerTheSymbolOrNothing) {
  // Busy wins over a symbol.
  ASSERT_TRUE(card_->show(StatusCard{.title = "Connecting to Atlas…", .badge = "moon", .busy = true}));
  std::vector<GtkWidget*> parts = card_children(card_->card_box());
  // Spinner and title only: with no message, rows or actions, none of their containers is made.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(GTK_IS_SPINNER(parts[0]));
  EXPECT_TRUE(gtk_widget_has_css_class(parts[0], "cv-spinner"));
  EXPECT_TRUE(gtk_spinner_get_spinning(GTK_SPINNER(parts[0])));
  // The badge "moon" is set on this card, yet no symbol box exists while it is busy.
  EXPECT_EQ(card_->symbol_box(), nullptr);
  ASSERT_TRUE(window_->settle(layer_));
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window_->window()), output_path("viewer-card-connecting.png")));

  // An amber crescent on an amber round.
  ASSERT_TRUE(card_->show(StatusCard{.title = "Atlas is offline", .badge = "moon", .tone = 1}));
  parts = card_children(card_->card_box());
  ASSERT_EQ(parts.size(), 2u) << "the head and the title only";
  EXPECT_TRUE(gtk_widget_has_css_class(card_->symbol_box(), "amber"));
  // The widget check above covers the round's class. The crescent's own colour is part of the SVG
  // text, so it is looked up there.
  EXPECT_NE(card_icon_svg("moon", card_tone_colour(1)).find("stroke=\"#dda15d\""), std::string::npos);

  // Neither busy nor a badge: the title becomes the first and only part.
  ASSERT_TRUE(card_->show(StatusCard{.title = "Disconnected"}));
  parts = card_children(card_->card_box());
  ASSERT_EQ(parts.size(), 1u) << "no head";
}

// Keys must keep reaching the window (Ctrl+Q, the picture) once a card that
// held the focus is gone.
TEST_F(ViewerStatusCardTest, FocusInsideARemovedCardGoesBackToTheWindow) {
  ASSERT_TRUE(card_->show(not_allowed_card()));
  ASSERT_TRUE(window_->settle(layer_));
  GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(card_->card_box()));
  EXPECT_FALSE(gtk_widget_get_focusable(scroller)) << "the card never scrolls";
  // The root is taken from the layer, which stays in the window when the card and its buttons go.
  GtkRoot* root = gtk_widget_get_root(layer_);
  const std::vector<GtkWidget*> buttons = widgets_of_type(card_->card_box(), GTK_TYPE_BUTTON);
  ASSERT_EQ(buttons.size(), 1u);
  gtk_root_set_focus(root, buttons[0]);
  // Makes sure the button really holds the focus first; otherwise the checks after the removal
  // would pass without testing anything.
  ASSERT_EQ(gtk_root_get_focus(root), buttons[0]);
  ASSERT_TRUE(card_->show(std::nullopt));
  GtkWidget* focus = gtk_root_get_focus(root);
  // No focus widget is fine, because GTK then delivers keys to the window itself. A remaining one
  // must belong to this window. The type name is read only when the check fails, and then focus is
  // not null.
  EXPECT_TRUE(!focus || gtk_widget_get_root(focus) == root) << G_OBJECT_TYPE_NAME(focus);
  EXPECT_FALSE(focus && gtk_widget_is_ancestor(focus, layer_));
}

// Runs without the fixture, so it starts GTK itself. It calls the icon functions directly, with no
// card or window around them.
TEST(ViewerCardSymbols, EveryIconDecodesAndAnUnknownNameIsTheTriangle) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  // Tones 0, 1 and 2 go with the classes "teal", "amber" and "red", which the widgets carry for
  // the same tones.
  EXPECT_EQ(card_tone_colour(0), "#58b0c3");
  EXPECT_EQ(card_tone_colour(1), "#dda15d");
  EXPECT_EQ(card_tone_colour(2), "#f07a6e");
  const char* names[] = {"display", "eye-slash", "lock-shield", "xmark-circle", "pause-circle", "restart-circle",
                         "laptop",  "people",    "wrench",      "hand",         "moon",         "triangle"};
  std::vector<std::string> documents;
  for (const char* name : names) {
    const std::string svg = card_icon_svg(name, "#58b0c3");
    // The drawing is 24 units wide and decodes to 48 pixels, so one unit covers two pixels and the
    // 1.7 stroke is 3.4 pixels wide. The card shows the image at 24, which leaves spare detail for
    // a display at scale 2.
    EXPECT_NE(svg.find("width=\"48\" height=\"48\" viewBox=\"0 0 24 24\" fill=\"none\""), std::string::npos) << name;
    EXPECT_NE(svg.find("stroke-width=\"1.7\" stroke-linecap=\"round\" stroke-linejoin=\"round\""), std::string::npos);
    GdkTexture* texture = decode_card_svg(svg);
    ASSERT_TRUE(texture) << name;
    EXPECT_EQ(gdk_texture_get_width(texture), 48) << name;
    // The decoder hands its caller a reference, so each texture has to be released here.
    g_object_unref(texture);
    // Counted before this document is added, so any hit is an earlier name with the same drawing.
    // Adding it first would make each icon find itself.
    EXPECT_EQ(std::ranges::count(documents, svg), 0) << name << " has a shape of its own";
    documents.push_back(svg);
  }
  // Compares the full documents, so the fallback must keep the requested colour as well as the
  // triangle's shape.
  EXPECT_EQ(card_icon_svg("no-such-icon", "#58b0c3"), card_icon_svg("triangle", "#58b0c3"));
  GdkTexture* mark = decode_card_svg(card_row_mark_svg());
  ASSERT_TRUE(mark);
  EXPECT_EQ(gdk_texture_get_width(mark), 32);
  g_object_unref(mark);

  // An undecodable document leaves the symbol box empty.
  GtkWidget* empty = GTK_WIDGET(g_object_ref_sink(card_symbol_box("<svg", 0)));
  EXPECT_EQ(gtk_widget_get_first_child(empty), nullptr);
  // The tone's class does not depend on the picture, so a box without an image still gets its
  // colour.
  EXPECT_TRUE(gtk_widget_has_css_class(empty, "teal"));
  // Gives back the reference taken with g_object_ref_sink, which was needed because this box has
  // no parent to own it.
  g_object_unref(empty);
}

}  // namespace
}  // namespace corvanta::app::native
