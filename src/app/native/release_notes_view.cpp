/*
 * Turns release notes into a read-only text view in which a link is nothing but a text tag whose
 * name carries its URL. Filling the buffer creates the tags, and realizing the view colours them
 * for the window's theme, which is known only then. A click and the Enter key both end in
 * open_notes_link, which reads the URL back from the tag name at the position and passes it to the
 * opener. The opener is stored on the widget itself and is destroyed with it.
 */
#include "src/app/native/release_notes_view.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/glib/glib_ptr.hpp"
#include "core/update/notes_spans.hpp"
#include "core/update/release_notes.hpp"
#include "host/gtk/gtk_compat.hpp"

namespace corvanta::app::native {

namespace {

constexpr const char* kNotesOpenerKey = "corvanta-notes-opener";
constexpr const char* kNotesThemeRootKey = "corvanta-notes-theme-root";
// What follows this prefix in a tag's name is the URL itself, so making, colouring and looking up
// link tags all depend on it.
constexpr std::string_view kNotesLinkTagPrefix = "link:";
constexpr int kNotesMargin = 8;
// GTK 4.8 with Pango 1.50 may draw a single underline too thin to be seen;
// the low one, under the descenders, always shows.
constexpr PangoUnderline kLinkUnderline = PANGO_UNDERLINE_LOW;
// The link colours of the window style sheets, light and dark.
constexpr GdkRGBA kLinkColour{0x00 / 255.0f, 0x68 / 255.0f, 0xda / 255.0f, 1.0f};
constexpr GdkRGBA kDarkLinkColour{0x41 / 255.0f, 0x9c / 255.0f, 0xff / 255.0f, 1.0f};

bool is_link_tag(GtkTextTag* tag) {
  char* raw_name = nullptr;
  g_object_get(tag, "name", &raw_name, nullptr);
  glib::CharPtr name(raw_name);
  return name && std::string_view(name.get()).starts_with(kNotesLinkTagPrefix);
}

// Works through the tag table rather than the text, so a URL used in several spans is recoloured
// once.
void colour_link_tags(GtkTextView* view, bool dark) {
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view));
  gtk_text_tag_table_foreach(
      table,
      [](GtkTextTag* tag, gpointer data) {
        if (!is_link_tag(tag)) return;
        const GdkRGBA* colour = static_cast<const GdkRGBA*>(data);
        g_object_set(tag, "foreground-rgba", colour, "underline-rgba", colour, nullptr);
      },
      const_cast<GdkRGBA*>(dark ? &kDarkLinkColour : &kLinkColour));
}

void on_root_classes_changed(GObject* root, GParamSpec*, gpointer view) {
  colour_link_tags(GTK_TEXT_VIEW(view), gtk_widget_has_css_class(GTK_WIDGET(root), "dark"));
}

// Links take the colour of the window's theme, and follow it when the window
// turns dark or light while it shows.
void on_notes_realized(GtkWidget* widget, gpointer) {
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root) return;
  // A view can be realized again in the same window; the stored root keeps that from connecting
  // the handler twice. The pointer is only compared, never followed.
  if (g_object_get_data(G_OBJECT(widget), kNotesThemeRootKey) != root) {
    g_object_set_data(G_OBJECT(widget), kNotesThemeRootKey, root);
    // Tied to the view as well as the root: GLib drops the connection when the view goes, so the
    // handler never gets a dead widget.
    g_signal_connect_object(root, "notify::css-classes", G_CALLBACK(on_root_classes_changed), widget,
                            GConnectFlags(0));
  }
  // The notify signal reports only later changes, so the present theme is applied here by hand.
  on_root_classes_changed(G_OBJECT(root), nullptr, widget);
}

// Tags are made on first use and found by name afterwards.
GtkTextTag* notes_tag(GtkTextBuffer* buffer, const update::NotesStyle& style) {
  std::string name;
  if (std::holds_alternative<update::notes_style::Plain>(style)) return nullptr;
  if (std::holds_alternative<update::notes_style::Bold>(style)) name = "bold";
  if (std::holds_alternative<update::notes_style::Italic>(style)) name = "italic";
  if (std::holds_alternative<update::notes_style::Strike>(style)) name = "strike";
  if (std::holds_alternative<update::notes_style::Code>(style)) name = "code";
  if (const auto* link = std::get_if<update::notes_style::Link>(&style)) name = std::string(kNotesLinkTagPrefix) + link->url;
  // Two spans with the same URL U both come to the name link:U and share one tag; creating a named
  // tag twice in one table is an error in GTK.
  if (GtkTextTag* existing = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name.c_str())) {
    return existing;
  }
  if (name == "bold") return gtk_text_buffer_create_tag(buffer, "bold", "weight", 700, nullptr);
  if (name == "italic") return gtk_text_buffer_create_tag(buffer, "italic", "style", PANGO_STYLE_ITALIC, nullptr);
  if (name == "strike") return gtk_text_buffer_create_tag(buffer, "strike", "strikethrough", TRUE, nullptr);
  if (name == "code") return gtk_text_buffer_create_tag(buffer, "code", "family", "monospace", nullptr);
  // Coloured and underlined like a link, so that a link whose label reads
  // like an address is never mistaken for plain text.
  return gtk_text_buffer_create_tag(buffer, name.c_str(), "underline", kLinkUnderline, "underline-rgba", &kLinkColour,
                                    "foreground-rgba", &kLinkColour, nullptr);
}

// Converting a double outside the range of int, or NaN, is undefined in C++, so both are dealt
// with before the cast: 1e12 becomes INT_MAX, NaN becomes 0 and 12.7 is cut to 12.
int clamp_to_int(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void on_notes_released(GtkGestureClick*, int, double x, double y, gpointer data) {
  GtkTextView* view = GTK_TEXT_VIEW(data);
  int buffer_x = 0;
  int buffer_y = 0;
  // Gesture coordinates are relative to the widget, while text is looked up in buffer coordinates,
  // which also count the scrolled distance.
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, clamp_to_int(x), clamp_to_int(y), &buffer_x,
                                        &buffer_y);
  GtkTextIter position;
  // False where no text lies under the pointer, so a click beside or below the notes opens
  // nothing.
  if (gtk_text_view_get_iter_at_location(view, &position, buffer_x, buffer_y)) open_notes_link(view, position);
}

gboolean on_notes_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) return FALSE;
  GtkTextView* view = GTK_TEXT_VIEW(data);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  // Without a link here the key goes on to other handlers; with one it is consumed, even if
  // open_notes_link then holds back because text is selected.
  if (!notes_link_at(cursor)) return FALSE;
  open_notes_link(view, cursor);
  return TRUE;
}

}  // namespace

void open_notes_uri(GtkWindow* parent, const std::string& url) {
  vyx::host::compat::open_uri(parent, url, [](std::string) {});
}

GtkWidget* release_notes_view(std::string_view notes, NotesLinkOpener opener) {
  GtkWidget* widget = gtk_text_view_new();
  GtkTextView* view = GTK_TEXT_VIEW(widget);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_cursor_visible(view, TRUE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(view, kNotesMargin);
  gtk_text_view_set_top_margin(view, kNotesMargin);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  // The renderer's text is displayable already; any other text is made so,
  // since the buffer refuses a NUL or ill-formed UTF-8 with a critical.
  for (const update::NotesSpan& span : update::notes_spans(update::displayable_notes_text(notes))) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    if (GtkTextTag* tag = notes_tag(buffer, span.style)) {
      gtk_text_buffer_insert_with_tags(buffer, &end, span.text.data(), static_cast<int>(span.text.size()), tag, nullptr);
    } else {
      gtk_text_buffer_insert(buffer, &end, span.text.data(), static_cast<int>(span.text.size()));
    }
  }
  g_object_set_data_full(G_OBJECT(widget), kNotesOpenerKey, glib::box(std::move(opener)),
                         glib::destroy_boxed<NotesLinkOpener>);

  g_signal_connect(widget, "realize", G_CALLBACK(on_notes_realized), nullptr);

  // The view takes ownership of both controllers, so its plain pointer can serve as their user
  // data.
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "released", G_CALLBACK(on_notes_released), widget);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_notes_key_pressed), widget);
  gtk_widget_add_controller(widget, keys);
  return widget;
}

// Only the tag list is owned here, not the tags in it. A name counts as a link when something
// follows the prefix and is_web_link accepts it; other tags on the same text are passed over until
// the first match.
std::optional<std::string> notes_link_at(const GtkTextIter& position) {
  GSList* tags = gtk_text_iter_get_tags(&position);
  std::optional<std::string> url;
  for (GSList* item = tags; item && !url; item = item->next) {
    char* raw_name = nullptr;
    g_object_get(item->data, "name", &raw_name, nullptr);
    glib::CharPtr name(raw_name);
    std::string_view text = name ? std::string_view(name.get()) : std::string_view();
    if (text.size() > kNotesLinkTagPrefix.size() && text.starts_with(kNotesLinkTagPrefix) &&
        update::is_web_link(text.substr(kNotesLinkTagPrefix.size()))) {
      url = std::string(text.substr(kNotesLinkTagPrefix.size()));
    }
  }
  g_slist_free(tags);
  return url;
}

void open_notes_link(GtkTextView* view, const GtkTextIter& position) {
  // Releasing the button after dragging a selection across a link also arrives here, and must not
  // open it.
  if (gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), nullptr, nullptr)) return;
  std::optional<std::string> url = notes_link_at(position);
  if (!url) return;
  auto* opener = static_cast<NotesLinkOpener*>(g_object_get_data(G_OBJECT(view), kNotesOpenerKey));
  if (!opener || !*opener) return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  (*opener)(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, *url);
}

}  // namespace corvanta::app::native
