#include "src/app/native/release_notes_view.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/glib/glib_ptr.hpp"
#include "core/update/notes_spans.hpp"
#include "host/gtk_compat.hpp"

namespace corvanta::app::native {

namespace {

constexpr const char* kNotesOpenerKey = "corvanta-notes-opener";
constexpr std::string_view kNotesLinkTagPrefix = "link:";
constexpr int kNotesMargin = 8;

// Tags are made on first use and found by name afterwards.
GtkTextTag* notes_tag(GtkTextBuffer* buffer, const update::NotesStyle& style) {
  std::string name;
  if (std::holds_alternative<update::notes_style::Plain>(style)) return nullptr;
  if (std::holds_alternative<update::notes_style::Bold>(style)) name = "bold";
  if (std::holds_alternative<update::notes_style::Italic>(style)) name = "italic";
  if (std::holds_alternative<update::notes_style::Strike>(style)) name = "strike";
  if (std::holds_alternative<update::notes_style::Code>(style)) name = "code";
  if (const auto* link = std::get_if<update::notes_style::Link>(&style)) name = std::string(kNotesLinkTagPrefix) + link->url;
  if (GtkTextTag* existing = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name.c_str())) {
    return existing;
  }
  if (name == "bold") return gtk_text_buffer_create_tag(buffer, "bold", "weight", 700, nullptr);
  if (name == "italic") return gtk_text_buffer_create_tag(buffer, "italic", "style", PANGO_STYLE_ITALIC, nullptr);
  if (name == "strike") return gtk_text_buffer_create_tag(buffer, "strike", "strikethrough", TRUE, nullptr);
  if (name == "code") return gtk_text_buffer_create_tag(buffer, "code", "family", "monospace", nullptr);
  return gtk_text_buffer_create_tag(buffer, name.c_str(), "underline", PANGO_UNDERLINE_SINGLE, nullptr);
}

int clamp_to_int(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void on_notes_released(GtkGestureClick*, int, double x, double y, gpointer data) {
  GtkTextView* view = GTK_TEXT_VIEW(data);
  int buffer_x = 0;
  int buffer_y = 0;
  gtk_text_view_window_to_buffer_coords(view, GTK_TEXT_WINDOW_WIDGET, clamp_to_int(x), clamp_to_int(y), &buffer_x,
                                        &buffer_y);
  GtkTextIter position;
  if (gtk_text_view_get_iter_at_location(view, &position, buffer_x, buffer_y)) open_notes_link(view, position);
}

gboolean on_notes_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) return FALSE;
  GtkTextView* view = GTK_TEXT_VIEW(data);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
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
  for (const update::NotesSpan& span : update::notes_spans(notes)) {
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

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "released", G_CALLBACK(on_notes_released), widget);
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_notes_key_pressed), widget);
  gtk_widget_add_controller(widget, keys);
  return widget;
}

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
  if (gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), nullptr, nullptr)) return;
  std::optional<std::string> url = notes_link_at(position);
  if (!url) return;
  auto* opener = static_cast<NotesLinkOpener*>(g_object_get_data(G_OBJECT(view), kNotesOpenerKey));
  if (!opener || !*opener) return;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  (*opener)(root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, *url);
}

}  // namespace corvanta::app::native
