/*
 * Turns a status card record into GTK widgets inside a layer that the window owns.
 * ViewerStatusCard::show compares the record with the one last drawn and calls render on a
 * difference; render empties the layer and builds the head, title, message, rows and buttons from
 * top to bottom. Symbols are composed as SVG text over a shared view box, decoded into a texture
 * and wrapped in an image. A click travels back through a boxed copy of the action handler
 * together with the action's code.
 */
#include "src/app/native/viewer_status_card.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::app::native {

namespace {

// Keeps a symbol's CSS class and its stroke colour in one row, so box and outline agree. The class
// must match a tone name that viewer_stylesheet writes rules for.
struct CardToneColour {
  const char* css_class;
  std::array<int, 3> rgb;  // the dark palette's teal, amber and red
};

// Indexed by the record's tone number: 0 is teal, 1 amber, 2 red. Reordering the rows would
// recolour the cards.
constexpr CardToneColour kCardTones[] = {
    {"teal", {0x58, 0xb0, 0xc3}},
    {"amber", {0xdd, 0xa1, 0x5d}},
    {"red", {0xf0, 0x7a, 0x6e}},
};

// A tone past the table takes the first row, so tone 7 comes out teal instead of reading out of
// bounds.
const CardToneColour& card_tone(uint8_t tone) { return kCardTones[tone < std::size(kCardTones) ? tone : 0]; }

// The body is inner markup only; card_svg_document wraps it in the svg element from which the
// shapes inherit their stroke.
struct CardIconShape {
  std::string_view name;
  std::string_view body;
};

// Outlines on a 24 x 24 grid; the document gives them stroke and no fill.
constexpr CardIconShape kCardIcons[] = {
    {"display", R"(<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M12 16v4M8 20h8"/>)"},
    {"eye-slash",
     R"(<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="2.8"/>)"
     R"(<path d="M4 20 20 4"/>)"},
    {"lock-shield",
     R"(<path d="M12 3 19.5 5.8V11.5C19.5 16 16.4 19.7 12 21 7.6 19.7 4.5 16 4.5 11.5V5.8z"/>)"
     R"(<rect x="9.2" y="11" width="5.6" height="4.6" rx="1"/><path d="M10.3 11V9.6a1.7 1.7 0 0 1 3.4 0V11"/>)"},
    {"xmark-circle", R"(<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>)"},
    {"pause-circle", R"(<circle cx="12" cy="12" r="9"/><path d="M10 9v6M14 9v6"/>)"},
    {"restart-circle",
     R"(<circle cx="12" cy="12" r="9"/><path d="M16.5 12A4.5 4.5 0 1 1 15.2 8.8"/><path d="M15.4 6.2v2.8h-2.8"/>)"},
    {"laptop", R"(<rect x="5" y="5" width="14" height="10" rx="1.5"/><path d="M2.5 19h19"/>)"},
    {"people",
     R"(<circle cx="9" cy="8.5" r="3.2"/><path d="M3 19.5a6 6 0 0 1 12 0"/>)"
     R"(<path d="M14.8 5.6a3.2 3.2 0 0 1 0 5.8"/><path d="M17.5 14.2a6 6 0 0 1 3.5 5.3"/>)"},
    {"wrench",
     R"(<path d="M14.7 6.3a4.2 4.2 0 0 0-5.5 5.3L3.8 17a1.9 1.9 0 0 0 2.7 2.7l5.4-5.4a4.2 4.2 0 0 0 5.3-5.5)"
     R"(l-2.6 2.6-2.4-.6-.6-2.4z"/>)"},
    {"hand",
     R"(<path d="M8 13V6a1.5 1.5 0 0 1 3 0v5.5M11 11V4.5a1.5 1.5 0 0 1 3 0V11M14 11V6a1.5 1.5 0 0 1 3 0v6)"
     R"(M17 12v-1.5a1.5 1.5 0 0 1 3 0V15a7 7 0 0 1-7 7h-.5a6.5 6.5 0 0 1-5.4-2.9L4.3 15.6a1.5 1.5 0 0 1 2.4-1.8L8 15.5"/>)"},
    {"moon", R"(<path d="M20 14.6A8.5 8.5 0 1 1 9.4 4a6.6 6.6 0 0 0 10.6 10.6z"/>)"},
};

constexpr std::string_view kCardTriangle =
    R"(<path d="M10.3 4.3 2.6 17.6A2 2 0 0 0 4.3 20.6h15.4a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z"/>)"
    R"(<path d="M12 9.5v4.5M12 17.2v.01"/>)";

// The pixel count sets the raster size alone, while shapes keep 24-unit coordinates: at 48 pixels
// a stroke width of 1.7 comes out 3.4 pixels thick. Colour, width and body are inserted as they
// are, so they must already be valid SVG text.
std::string card_svg_document(int pixels, std::string_view colour, std::string_view width, std::string_view body,
                              bool round_joins) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pixels) + "\" height=\"" +
                    std::to_string(pixels) + "\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"";
  svg += colour;
  svg += "\" stroke-width=\"";
  svg += width;
  svg += "\" stroke-linecap=\"round\"";
  if (round_joins) svg += " stroke-linejoin=\"round\"";
  svg += ">";
  svg += body;
  svg += "</svg>";
  return svg;
}

// Consumes the caller's texture reference. The image holds one of its own, so callers must not
// unref the texture afterwards.
GtkWidget* card_image(GdkTexture* texture, int pixel_size) {
  GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
  g_object_unref(texture);
  gtk_image_set_pixel_size(GTK_IMAGE(image), pixel_size);
  return image;
}

// What a card button's click needs: the window's action handler and the code.
struct CardActionClick {
  std::function<void(uint8_t)> on_action;
  uint8_t code = 0;
};

void card_action_clicked(GtkButton*, gpointer data) {
  const CardActionClick* click = &glib::unbox<CardActionClick>(data);
  // The handler may rebuild the card, which drops this button: keep a copy.
  std::function<void(uint8_t)> on_action = click->on_action;
  // The code is passed by value before the handler runs, so it does not matter if the box goes
  // away during the call. An empty handler makes the click do nothing.
  if (on_action) on_action(click->code);
}

GtkWidget* card_action_button(const desktop::StatusAction& action, const std::function<void(uint8_t)>& on_action) {
  GtkWidget* button = gtk_button_new_with_label(action.label.c_str());
  gtk_widget_add_css_class(button, "cv-action");
  gtk_widget_add_css_class(button, action.primary ? "teal" : "secondary");
  // The presence of a refusal text is what disables the button; the same text then explains why.
  gtk_widget_set_sensitive(button, !action.refusal.has_value());
  if (action.refusal) {
    gtk_widget_set_tooltip_text(button, action.refusal->c_str());
    // Repeats the reason for assistive technology. The -1 ends the variable list of property and
    // value pairs.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, action.refusal->c_str(),
                                   -1);
  }
  // The box belongs to the closure and is freed with it, so each button carries its own copy of
  // the handler.
  g_signal_connect_data(button, "clicked", G_CALLBACK(card_action_clicked),
                        glib::box(CardActionClick{on_action, action.code}),
                        glib::destroy_boxed_closure_data<CardActionClick>, GConnectFlags(0));
  return button;
}

GtkWidget* card_rows_box(const std::vector<std::string>& rows) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_margin_top(box, 2);
  // The document is the same for each row and built once, but it is decoded per row because
  // card_image consumes the texture it gets.
  const std::string mark = card_row_mark_svg();
  for (const std::string& text : rows) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(row, "cv-row");
    // A mark that cannot be decoded is left out and the row still shows its text.
    if (GdkTexture* texture = decode_card_svg(mark)) {
      GtkWidget* image = card_image(texture, 14);
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_append(GTK_BOX(row), image);
    }
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_add_css_class(label, "cv-row-text");
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(box), row);
  }
  return box;
}

}  // namespace

const char* card_tone_class(uint8_t tone) { return card_tone(tone).css_class; }

std::string card_tone_colour(uint8_t tone) {
  const auto& rgb = card_tone(tone).rgb;
  // Room for "#", six hex digits and the terminating zero. The clamps hold each channel to two
  // digits, so nothing is cut: tone 0 gives "#58b0c3".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", std::clamp(rgb[0], 0, 255), std::clamp(rgb[1], 0, 255),
                std::clamp(rgb[2], 0, 255));
  return text;
}

std::string card_icon_svg(std::string_view name, std::string_view colour) {
  std::string_view body = kCardTriangle;
  for (const CardIconShape& icon : kCardIcons) {
    // The search runs on after a match, which is harmless as long as the names in the table stay
    // unique.
    if (icon.name == name) body = icon.body;
  }
  // Drawn at 48 pixels although card_symbol_box shows it at 24, which gives one texture pixel per
  // device pixel at scale factor 2.
  return card_svg_document(48, colour, "1.7", body, true);
}

std::string card_row_mark_svg() {
  // The colour repeats the amber row of kCardTones (dd, a1, 5d), so the two have to change
  // together.
  return card_svg_document(32, "#dda15d", "1.9", R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 7.5v5.5M12 16.5v.01"/>)",
                           false);
}

GdkTexture* decode_card_svg(const std::string& svg) {
  GBytes* bytes = g_bytes_new(svg.data(), svg.size());
  // The reason for a failure is discarded; callers see just a null texture. A texture that is
  // returned belongs to the caller.
  GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
  g_bytes_unref(bytes);
  return texture;
}

GtkWidget* card_label(const std::string& text, const char* css_class) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_add_css_class(label, css_class);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // Lets a single word longer than the line break inside the word instead of widening the card.
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kCardLabelChars);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  return label;
}

GtkWidget* card_symbol_box(const std::string& svg, uint8_t tone) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, "cv-symbol");
  gtk_widget_add_css_class(box, card_tone_class(tone));
  // The 24 pixel image plus 12 pixels of margin above and below fills the 48 pixels exactly, and
  // the stylesheet's 24 pixel radius turns the square into a circle.
  gtk_widget_set_size_request(box, 48, 48);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(box, FALSE);
  gtk_widget_set_vexpand(box, FALSE);
  gtk_widget_set_overflow(box, GTK_OVERFLOW_HIDDEN);
  if (GdkTexture* texture = decode_card_svg(svg)) {
    GtkWidget* image = card_image(texture, 24);
    gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(image, 12);
    gtk_widget_set_margin_bottom(image, 12);
    gtk_box_append(GTK_BOX(box), image);
  }
  return box;
}

ViewerStatusCard::ViewerStatusCard(GtkWidget* layer, std::function<void(uint8_t)> on_action)
    : layer_(layer), on_action_(std::move(on_action)) {
  gtk_widget_set_visible(layer_, FALSE);
}

bool ViewerStatusCard::show(const std::optional<desktop::StatusCard>& card) {
  // Two empty optionals are equal as well, so a first call without a card does nothing and the
  // layer stays hidden as the constructor left it.
  if (card == shown_) return false;
  render(card);
  return true;
}

void ViewerStatusCard::render(const std::optional<desktop::StatusCard>& card) {
  // Recorded here and not in show, because render can be called directly and the next show must
  // compare with what was really drawn.
  shown_ = card;
  // Focus inside the old card goes back to the window, or keys (Ctrl+Q
  // among them) would go to a widget that is no longer shown.
  if (GtkRoot* root = gtk_widget_get_root(layer_)) {
    GtkWidget* focus = gtk_root_get_focus(root);
    if (focus && gtk_widget_is_ancestor(focus, layer_)) gtk_root_set_focus(root, nullptr);
  }
  while (GtkWidget* child = gtk_widget_get_first_child(layer_)) gtk_box_remove(GTK_BOX(layer_), child);
  // Both pointers led into the children just removed. Clearing them keeps the accessors from
  // answering old widgets when the new state has no card or no symbol.
  card_box_ = nullptr;
  symbol_box_ = nullptr;
  if (!card) {
    gtk_widget_set_visible(layer_, FALSE);
    return;
  }
  gtk_widget_set_visible(layer_, TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_add_css_class(box, "cv-card");
  // There is at most one head: a busy card shows the spinner even if it also has a badge, and a
  // card with neither starts at its title.
  if (card->busy) {
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_add_css_class(spinner, "cv-spinner");
    gtk_widget_set_size_request(spinner, 32, 32);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_append(GTK_BOX(box), spinner);
  } else if (card->badge) {
    symbol_box_ = card_symbol_box(card_icon_svg(*card->badge, card_tone_colour(card->tone)), card->tone);
    gtk_box_append(GTK_BOX(box), symbol_box_);
  }
  GtkWidget* title = card_label(card->title, "cv-title");
  // Replaces the 52 characters card_label has just set, since the title's type is larger than that
  // of the message.
  gtk_label_set_max_width_chars(GTK_LABEL(title), kCardTitleChars);
  gtk_box_append(GTK_BOX(box), title);
  if (!card->message.empty()) gtk_box_append(GTK_BOX(box), card_label(card->message, "cv-detail"));
  if (!card->detail_lines.empty()) gtk_box_append(GTK_BOX(box), card_rows_box(card->detail_lines));
  if (!card->actions.empty()) {
    GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(actions, "cv-actions");
    gtk_widget_set_halign(actions, GTK_ALIGN_CENTER);
    for (const desktop::StatusAction& action : card->actions) {
      gtk_box_append(GTK_BOX(actions), card_action_button(action, on_action_));
    }
    gtk_box_append(GTK_BOX(box), actions);
  }
  GtkWidget* scroller = gtk_scrolled_window_new();
  // No scroll bar appears in either direction. Horizontally the card takes its natural width up to
  // kCardContentWidth, and vertically the scroller is as tall as its content.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroller), kCardContentWidth);
  gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), FALSE);
  // It never scrolls, so it takes no keyboard focus of its own.
  gtk_widget_set_focusable(scroller, FALSE);
  gtk_widget_set_halign(scroller, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(scroller, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), box);
  gtk_box_append(GTK_BOX(layer_), scroller);
  card_box_ = box;
}

}  // namespace corvanta::app::native
