#include "host/text_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "host/text/fonts.hpp"
#include "vyx/style/style.hpp"
#include "src/platform/glib_ptr.hpp"

namespace vyx::host {
namespace {

// "{}" replaced by the arguments in order.
std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}" && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string css_color(uint32_t rgba) {
  GdkRGBA color{static_cast<float>((rgba >> 24) & 0xff) / 255.0f, static_cast<float>((rgba >> 16) & 0xff) / 255.0f,
                static_cast<float>((rgba >> 8) & 0xff) / 255.0f, static_cast<float>(rgba & 0xff) / 255.0f};
  corvanta::glib::CharPtr text(gdk_rgba_to_string(&color));
  return text.get();
}

std::string css_number(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string out(buf, end);
  return out == "-0" ? "0" : out;
}

std::string font_css(const TextStyleRun& style) {
  std::string out;
  if (style.has_family) {
    if (std::optional<std::string> families = vyx::font_family_text(style.family)) {
      std::string list;
      std::string_view rest = *families;
      while (true) {
        size_t comma = rest.find(',');
        std::string_view piece = trim(rest.substr(0, comma));
        if (!piece.empty()) {
          if (auto token = css_font_family_token(piece)) list += (list.empty() ? "" : ", ") + *token;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (!list.empty()) out = "font-family: " + list + "; ";
    }
  }
  return out + fill("font-size: {}px; font-weight: {}; font-style: {}; letter-spacing: {}px;",
                    {css_number(style.font_size), std::to_string(style.weight), style.italic ? "italic" : "normal",
                     css_number(style.letter_spacing)});
}

std::string text_field_css(const TextFieldProps& props) {
  const std::string text = css_color(props.text_color);
  const std::string caret =
      props.caret_hidden ? "transparent" : (props.caret_color ? css_color(*props.caret_color) : text);
  const std::string placeholder =
      props.placeholder_color ? css_color(*props.placeholder_color) : "alpha(" + text + ", 0.5)";
  const std::string selection = props.selection_color ? css_color(*props.selection_color) : "#007aff";
  std::string css = fill(
      "text, textview, textview > text, scrolledwindow, label.vyx-placeholder { background: none; border: none; "
      "box-shadow: none; outline: none; padding: 0; margin: 0; min-height: 0; min-width: 0; color: {}; "
      "caret-color: {}; -gtk-secondary-caret-color: {}; {} }\n"
      "label.vyx-placeholder { color: {}; opacity: 1; }\n"
      "text.vyx-composing, textview.vyx-composing, textview.vyx-composing > text { caret-color: transparent; "
      "-gtk-secondary-caret-color: transparent; }\n",
      {text, caret, caret, font_css(props.text_style), placeholder});
  css += fill(
      "text > selection, textview > text > selection, text > selection:backdrop, textview > text > "
      "selection:backdrop { background-color: alpha({}, 0.3); color: {}; }\n",
      {selection, text});
  if (props.text_style.line_height > 0) {
    css += fill("label.vyx-placeholder { line-height: {}px; }\n", {css_number(props.text_style.line_height)});
  }
  return css;
}

float text_field_alignment(const TextFieldProps& props) {
  switch (props.text_align) {
    case 0: return props.rtl ? 1.0f : 0.0f;
    case 2: return 0.5f;
    case 3: return 1.0f;
    default: return 0.0f;
  }
}

GtkInputPurpose text_field_purpose(const TextFieldProps& props) {
  if (props.secure) return props.keyboard_kind == 1 ? GTK_INPUT_PURPOSE_PIN : GTK_INPUT_PURPOSE_PASSWORD;
  static constexpr GtkInputPurpose kByKind[] = {
      GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_PURPOSE_DIGITS, GTK_INPUT_PURPOSE_NUMBER, GTK_INPUT_PURPOSE_NUMBER,
      GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_PURPOSE_EMAIL,  GTK_INPUT_PURPOSE_PHONE,  GTK_INPUT_PURPOSE_URL};
  return props.keyboard_kind < 8 ? kByKind[props.keyboard_kind] : GTK_INPUT_PURPOSE_FREE_FORM;
}

GtkInputHints text_field_hints(const TextFieldProps& props) {
  unsigned hints = GTK_INPUT_HINT_NONE;
  if (props.secure) hints |= GTK_INPUT_HINT_PRIVATE;
  hints |= props.autocorrect ? (GTK_INPUT_HINT_SPELLCHECK | GTK_INPUT_HINT_WORD_COMPLETION)
                             : GTK_INPUT_HINT_NO_SPELLCHECK;
  if (props.capitalization == 1) hints |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
  if (props.capitalization == 2) hints |= GTK_INPUT_HINT_UPPERCASE_WORDS;
  if (props.capitalization == 3) hints |= GTK_INPUT_HINT_UPPERCASE_CHARS;
  return static_cast<GtkInputHints>(hints);
}

}  // namespace vyx::host

#include "host/engine_messages.hpp"
#include "host/gtk_compat.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/system.hpp"
#include "host/surface.hpp"
#include "host/view_registry.hpp"
#include "host/view_state.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

struct TextFieldState {
  GtkWidget* placeholder = nullptr;  // owned reference
  corvanta::glib::ObjectPtr<GtkCssProvider> rules{gtk_css_provider_new()};
  corvanta::glib::ObjectPtr<GtkCssProvider> text_color{gtk_css_provider_new()};
  GtkWidget* scroller = nullptr;  // owned reference, multi-line only
  GtkWidget* text = nullptr;      // owned reference
  GtkEventController* keys = nullptr;  // owned by the text widget
  std::string loaded_css;
  OptionalColor applied_text_color;
  TextFieldProps props;
  std::optional<std::string> preedit;
  std::optional<std::pair<std::string, uint32_t>> pending;
  std::weak_ptr<Surface> surface;
  VyxView* view = nullptr;
  uint32_t count = 0;
  std::optional<Rect> frame_override;
  std::pair<uint32_t, uint32_t> reported_selection{0, 0};  // UTF-16 code units
  Rect reported_caret;
  GtkWidget* watched_root = nullptr;  // weak pointer
  gulong root_handler = 0;
  gulong autofocus_handler = 0;  // on the text widget, until it maps
  bool focused = false;
  bool key_recorded = false;
  unsigned key = 0;
  unsigned modifiers = 0;
  bool change_pending = false;
  bool reinsert = false;
  bool pasting = false;
  bool programmatic = false;
  bool autofocus_done = false;

  ~TextFieldState() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (watched_root) {
      g_signal_handler_disconnect(watched_root, root_handler);
      g_object_remove_weak_pointer(G_OBJECT(watched_root), reinterpret_cast<gpointer*>(&watched_root));
    }
    // The widgets may outlive this state inside their view.
    disconnect_widgets();
    for (GtkWidget* w : {placeholder, scroller, text}) {
      if (w) g_object_unref(w);
    }
  }
  void disconnect_widgets() {
    if (!text) return;
    g_signal_handlers_disconnect_by_data(text, this);
    if (keys) g_signal_handlers_disconnect_by_data(keys, this);
    if (GTK_IS_TEXT_VIEW(text)) g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), this);
    if (scroller) {
      g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), this);
    }
  }
  GtkWidget* outer() const { return scroller ? scroller : text; }
};

namespace {

constexpr uint32_t kChangeTextEvent = 9;
constexpr uint32_t kSubmitEditingEvent = 10;
constexpr uint32_t kFocusEvent = 11;
constexpr uint32_t kBlurEvent = 12;
constexpr uint32_t kSelectionChangeEvent = 40;
constexpr uint32_t kKeyPressEvent = 41;
constexpr uint32_t kCaretMoveEvent = 66;
constexpr uint32_t kPasteEvent = 67;
constexpr uint32_t kCompositionChangeEvent = 58;
// The override slot that animates a view's text colour.
constexpr int kAnimatedTextColorIndex = 19;

void update_placeholder_of(TextFieldState& f);

std::shared_ptr<TextFieldState> field_of(VyxView* view) {
  return view ? view_state(view)->text_input : nullptr;
}

// Runs `fn(state)` from an idle callback that holds the field.
template <typename Fn>
void on_idle(TextFieldState& f, Fn fn) {
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!strong) return;
  struct Job {
    std::shared_ptr<TextFieldState> field;
    Fn fn;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (job->field->view) job->fn(*job->field);  // nothing once the view is gone
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(strong), std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// Sends an event the view listens to; onChangeText always goes.
void emit_field_event(TextFieldState& f, uint32_t kind, vyx::Value value) {
  auto surface = f.surface.lock();
  if (!surface) return;
  uint32_t node = 0;
  {
    auto state = view_state(f.view);
    if (kind != kChangeTextEvent && !state->event_mask.has(kind)) return;
    node = state->node_id;
  }
  emit_view_event(*surface, node, kind, std::move(value));
}

void emit_key(TextFieldState& f, std::string key) {
  emit_field_event(f, kKeyPressEvent, vyx::Value(vyx::ValueObject{{"key", vyx::Value(std::move(key))}}));
}

size_t utf16_length(std::string_view text) {
  size_t n = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    n += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  }
  return n;
}

// The longest prefix of at most `units` UTF-16 code units.
std::string_view utf16_prefix(std::string_view text, size_t units) {
  size_t n = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    size_t w = g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    if (n + w > units) break;
    n += w;
    p = g_utf8_next_char(p);
  }
  return text.substr(0, static_cast<size_t>(p - text.data()));
}

bool undo_key(const TextFieldState& f) {
  return f.key_recorded && (f.modifiers & GDK_CONTROL_MASK) &&
         (gdk_keyval_to_lower(f.key) == GDK_KEY_y || gdk_keyval_to_lower(f.key) == GDK_KEY_z);
}

std::string current_text(const TextFieldState& f);
void report_selection(TextFieldState& f);

void text_input_changed(TextFieldState& f) {
  if (!f.change_pending) return;
  f.change_pending = false;
  emit_field_event(f, kChangeTextEvent, text_change_value(TextChange{current_text(f), f.count}));
  report_selection(f);
}

// What the insertion may keep under the maximum length; reports the key.
std::string_view admit_insertion(TextFieldState& f, std::string_view inserted) {
  if (f.props.max_length) {
    size_t current = utf16_length(current_text(f));
    size_t allowed = current < *f.props.max_length ? *f.props.max_length - current : 0;
    inserted = utf16_prefix(inserted, allowed);
  }
  if (!inserted.empty()) {
    if (!undo_key(f) && !f.pasting) emit_key(f, inserted == "\n" ? std::string("Enter") : std::string(inserted));
    f.pasting = false;
  }
  return inserted;
}

void on_deleted(TextFieldState& f) {
  if (f.programmatic || f.reinsert) return;
  if (f.key_recorded) {
    bool plain = !(f.modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
    gunichar c = gdk_keyval_to_unicode(f.key);
    bool enter = f.key == GDK_KEY_Return || f.key == GDK_KEY_KP_Enter || f.key == GDK_KEY_ISO_Enter;
    bool printable = c >= 32 && (c < 127 || c >= 160);
    if ((plain && (enter || printable)) || undo_key(f)) return;
  }
  if (!f.pasting) emit_key(f, "Backspace");
}

void on_changed(TextFieldState& f) {
  update_placeholder_of(f);
  view_state_mut(f.view)->force_repaint = true;
  gtk_widget_queue_draw(GTK_WIDGET(f.view));
  hooks().invalidate_backdrops(f.view);
  if (f.programmatic) return;
  ++f.count;
  if (f.change_pending) return;
  f.change_pending = true;
  on_idle(f, [](TextFieldState& state) { text_input_changed(state); });
}

void submit_editing(TextFieldState& f) {
  emit_key(f, "Enter");
  text_input_changed(f);  // the framework gets the latest text first
  emit_field_event(f, kSubmitEditingEvent, text_change_value(TextChange{current_text(f), f.count}));
  const bool single = !GTK_IS_TEXT_VIEW(f.text);
  const uint8_t b = f.props.submit_behavior;
  if (b == 1 || (b == 2 && single) || (b == kSubmitBehaviorUnset && single && f.props.blur_on_submit)) {
    blur_text_field(f.view);
  }
}

gboolean on_text_key_pressed(GtkEventControllerKey* controller, unsigned keyval, unsigned, GdkModifierType state,
                             gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  f.pasting = false;
  const bool was_recorded = f.key_recorded;
  f.key_recorded = true;
  f.key = keyval;
  f.modifiers = state & 0x1c001f0fu;
  if (!was_recorded) on_idle(f, [](TextFieldState& s) { s.key_recorded = false; });
  const bool multiline = GTK_IS_TEXT_VIEW(f.text);
  const uint8_t b = f.props.submit_behavior;
  const bool submit_allowed = (b == 2 || b == kSubmitBehaviorUnset) ? !multiline : true;
  if (keyval == GDK_KEY_BackSpace && f.props.editable && current_text(f).empty()) emit_key(f, "Backspace");
  if (keyval == GDK_KEY_Escape) emit_key(f, "Escape");
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (enter && multiline && f.props.editable && !(state & (GDK_SHIFT_MASK | GDK_ALT_MASK)) && submit_allowed) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    if (!event || !gtk_text_view_im_context_filter_keypress(GTK_TEXT_VIEW(f.text), event)) submit_editing(f);
    return TRUE;
  }
  return FALSE;
}

std::string current_text(const TextFieldState& f) {
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    corvanta::glib::CharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, TRUE));
    return text.get();
  }
  return gtk_editable_get_text(GTK_EDITABLE(f.text));
}

void update_placeholder(TextFieldState& f);
void update_placeholder_of(TextFieldState& f) { update_placeholder(f); }

// The caret stays where it was while the new text still reaches it, else it
// goes to the new end; a selection collapses there.
void replace_field_text(TextFieldState& f, const std::string& text) {
  const long old_length = g_utf8_strlen(current_text(f).c_str(), -1);
  const long new_length = g_utf8_strlen(text.c_str(), -1);
  f.programmatic = true;
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
    const long caret = gtk_text_iter_get_offset(&at);
    gtk_text_buffer_set_text(buffer, text.c_str(), -1);
    gtk_text_buffer_get_iter_at_offset(buffer, &at,
                                       static_cast<int>(caret < old_length && caret < new_length ? caret : new_length));
    gtk_text_buffer_place_cursor(buffer, &at);
  } else {
    const long caret = gtk_editable_get_position(GTK_EDITABLE(f.text));
    gtk_editable_set_text(GTK_EDITABLE(f.text), text.c_str());
    gtk_editable_set_position(GTK_EDITABLE(f.text),
                              static_cast<int>(caret < old_length && caret < new_length ? caret : new_length));
  }
  f.programmatic = false;
  update_placeholder(f);
  report_selection(f);
}

void update_placeholder(TextFieldState& f) {
  bool empty = GTK_IS_TEXT_VIEW(f.text)
                   ? gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text))) == 0
                   : gtk_text_get_text_length(GTK_TEXT(f.text)) == 0;
  gtk_widget_set_visible(f.placeholder, !f.props.placeholder.empty() && empty && !f.preedit);
}

uint32_t utf16_offset(std::string_view text, int chars) {
  uint32_t units = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < chars && p < end; ++i, p = g_utf8_next_char(p)) units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  return units;
}

// The field's caret in the view's coordinates; zero when it cannot be placed.
Rect caret_in_view(const TextFieldState& f) {
  graphene_rect_t caret = GRAPHENE_RECT_INIT(0, 0, 0, 0);
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextView* tv = GTK_TEXT_VIEW(f.text);
    GdkRectangle strong{};
    gtk_text_view_get_cursor_locations(tv, nullptr, &strong, nullptr);
    int x = 0, y = 0;
    gtk_text_view_buffer_to_window_coords(tv, GTK_TEXT_WINDOW_WIDGET, strong.x, strong.y, &x, &y);
    caret = GRAPHENE_RECT_INIT(float(x), float(y), float(strong.width), float(strong.height));
  } else {
    const int position = std::max(gtk_editable_get_position(GTK_EDITABLE(f.text)), 0);
    gtk_text_compute_cursor_extents(GTK_TEXT(f.text), static_cast<unsigned>(position), &caret, nullptr);
  }
  graphene_point_t origin = GRAPHENE_POINT_INIT(caret.origin.x, caret.origin.y);
  graphene_point_t in_view;
  if (!gtk_widget_compute_point(f.text, GTK_WIDGET(f.view), &origin, &in_view)) return Rect{};
  return Rect{in_view.x, in_view.y, caret.size.width > 1 ? caret.size.width : 1.0f, caret.size.height};
}

void report_caret(TextFieldState& f) {
  if (!f.focused || f.programmatic || f.change_pending || !f.view) return;
  if (!view_state(f.view)->event_mask.has(kCaretMoveEvent)) return;
  const Rect caret = caret_in_view(f);
  if (caret == f.reported_caret) return;
  f.reported_caret = caret;
  emit_field_event(f, kCaretMoveEvent,
                   vyx::Value(vyx::ValueObject{{"bounds", vyx::Value(vyx::ValueObject{
                                                              {"x", vyx::Value(double{caret.x})},
                                                              {"y", vyx::Value(double{caret.y})},
                                                              {"width", vyx::Value(double{caret.width})},
                                                              {"height", vyx::Value(double{caret.height})}})}}));
}

// The window may allocate the field's new place only after the idle: the
// caret is looked at again once the next layout has run.
void report_caret_after_layout(TextFieldState& f) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(f.text);
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!clock || !strong) return;
  struct Wait {
    std::weak_ptr<TextFieldState> field;
    gulong handler = 0;
  };
  auto* wait = new Wait{strong, 0};
  wait->handler = g_signal_connect_data(
      clock, "layout", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        if (auto field = w->field.lock(); field && field->view) report_caret(*field);
        g_signal_handler_disconnect(c, w->handler);  // frees `w`
      }),
      wait, [](gpointer data, GClosure*) { delete static_cast<Wait*>(data); }, G_CONNECT_AFTER);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

void report_selection(TextFieldState& f) {
  if (f.programmatic || f.change_pending || !f.view) return;
  if (view_state(f.view)->event_mask.has(kSelectionChangeEvent)) {
    int start = 0, end = 0;
    if (GTK_IS_TEXT_VIEW(f.text)) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
      GtkTextIter a, b;
      gtk_text_buffer_get_iter_at_mark(buffer, &a, gtk_text_buffer_get_insert(buffer));
      gtk_text_buffer_get_iter_at_mark(buffer, &b, gtk_text_buffer_get_selection_bound(buffer));
      start = std::min(gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&b));
      end = std::max(gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&b));
    } else if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(f.text), &start, &end)) {
      start = end = gtk_editable_get_position(GTK_EDITABLE(f.text));
    }
    const std::string text = current_text(f);
    const std::pair<uint32_t, uint32_t> selection{utf16_offset(text, start), utf16_offset(text, end)};
    if (selection != f.reported_selection) {
      f.reported_selection = selection;
      emit_field_event(f, kSelectionChangeEvent,
                       vyx::Value(vyx::ValueObject{{"start", vyx::Value(double(selection.first))},
                                                   {"end", vyx::Value(double(selection.second))}}));
    }
  }
  report_caret(f);
}

void add_providers(TextFieldState& f) {
  for (GtkWidget* w : {f.text, f.scroller}) {
    if (!w) continue;
    GtkStyleContext* context = gtk_widget_get_style_context(w);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(f.rules.get()), 601);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(f.text_color.get()), 602);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

// A layout of `text` in the widget's Pango context, in the field's font
// when `style` is given, else in the widget's own.
corvanta::glib::ObjectPtr<PangoLayout> field_layout(GtkWidget* widget, const char* text, const TextStyleRun* style) {
  corvanta::glib::ObjectPtr<PangoLayout> layout(pango_layout_new(gtk_widget_get_pango_context(widget)));
  pango_layout_set_text(layout.get(), text, -1);
  if (style) {
    PangoFontDescription* font = font_description_for_style(*style, default_family_slot());
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
  }
  return layout;
}

int layout_height(PangoLayout* layout) {
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  return static_cast<int>(std::lround(height / double(PANGO_SCALE)));
}

int minimum_height(GtkWidget* widget, int for_width) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, for_width, &minimum, &natural, nullptr, nullptr);
  return minimum;
}

// Where the placeholder's first baseline meets the text's: the distance to
// move the placeholder down.
int placeholder_offset(const TextFieldState& f, float width) {
  const TextStyleRun& style = f.props.text_style;
  auto text = field_layout(f.text, "Ag", &style);
  auto placeholder = field_layout(f.placeholder, f.props.placeholder.c_str(), &style);
  pango_layout_set_width(placeholder.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(placeholder.get(), PANGO_WRAP_WORD_CHAR);
  if (style.line_height > 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(style.line_height * PANGO_SCALE)));
    pango_layout_set_attributes(placeholder.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  const double offset = gtk_text_view_get_pixels_above_lines(GTK_TEXT_VIEW(f.text)) +
                        pango_layout_get_baseline(text.get()) / double(PANGO_SCALE) -
                        pango_layout_get_baseline(placeholder.get()) / double(PANGO_SCALE);
  return static_cast<int>(std::round(offset));
}

void measure_text_field(TextFieldState& f) {
  const Rect frame = view_state(f.view)->frame;
  const Rect at = f.frame_override.value_or(Rect{0, 0, frame.width, frame.height});
  if (!(at.width > 0 && at.height > 0)) return;
  if (f.scroller) {
    if (gtk_widget_get_height(f.scroller) != at.height) {
      // GTK clamps the offset to the new size only when it is set.
      GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
      gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj));
    }
    const int placeholder_height = std::max(minimum_height(f.placeholder, std::max(0, int(std::floor(at.width)))), 0);
    attach_child_widget(f.view, f.placeholder,
                        Rect{at.x, at.y + float(placeholder_offset(f, at.width)), at.width,
                             std::max(at.height, float(placeholder_height))});
    Rect outer = at;
    const bool invisible = f.props.caret_hidden && (f.props.text_color & 0xff) == 0;
    gtk_widget_set_can_target(f.scroller, !invisible);
    if (invisible) {
      // An invisible field still needs room for the input method to place
      // its caret and window.
      GtkTextView* tv = GTK_TEXT_VIEW(f.text);
      const float line = float(layout_height(field_layout(f.text, "Ag", nullptr).get()) +
                               gtk_text_view_get_pixels_above_lines(tv) + gtk_text_view_get_pixels_below_lines(tv));
      outer.width = std::max(at.width, 2 * line);
      outer.height = std::max(at.height, line + 2);
    }
    attach_child_widget(f.view, f.scroller, outer);
    return;
  }
  const float height = std::max({at.height, float(minimum_height(f.text, -1)), float(minimum_height(f.placeholder, -1))});
  const Rect line{at.x, at.y + (at.height - height) * 0.5f, at.width, height};
  attach_child_widget(f.view, f.placeholder, line);
  attach_child_widget(f.view, f.text, line);
}

void on_preedit_changed(GtkWidget*, const char* preedit, gpointer data);

void end_composition(TextFieldState& f);

void report_text_focus(TextFieldState& f) {
  GtkRoot* root = gtk_widget_get_root(f.text);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  const bool focused = focus && (focus == f.text || gtk_widget_is_ancestor(focus, f.text));
  if (focused == f.focused) return;
  f.focused = focused;
  text_input_changed(f);
  if (!focused) end_composition(f);
  uint32_t node = 0;
  uint16_t before = 0, after = 0;
  {
    auto state = view_state_mut(f.view);
    node = state->node_id;
    before = state->interaction_state;
    state->interaction_state = focused ? (before | kInteractionFocused) : (before & ~kInteractionFocused);
    after = state->interaction_state;
  }
  if (auto surface = f.surface.lock(); surface && before != after) {
    send_engine_message(*surface, vyx::msg::InteractionState{node, after});
  }
  emit_field_event(f, focused ? kFocusEvent : kBlurEvent, vyx::Value());
}

void watch_root_focus(GtkWidget* widget, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root || !GTK_IS_WINDOW(root) || GTK_WIDGET(root) == f.watched_root) return;
  if (f.watched_root) {
    g_signal_handler_disconnect(f.watched_root, f.root_handler);
    g_object_remove_weak_pointer(G_OBJECT(f.watched_root), reinterpret_cast<gpointer*>(&f.watched_root));
  }
  f.watched_root = GTK_WIDGET(root);
  g_object_add_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&f.watched_root));
  f.root_handler = g_signal_connect_swapped(root, "notify::focus-widget",
                                            G_CALLBACK(+[](TextFieldState* state) { report_text_focus(*state); }), &f);
  report_text_focus(f);
}

void on_paste(GtkWidget* widget, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  auto surface = f.surface.lock();
  if (surface && view_state(f.view)->event_mask.has(kPasteEvent)) {
    emit_paste_event(gtk_widget_get_clipboard(widget), *surface, view_state(f.view)->node_id);
  }
  f.pasting = !f.props.intercept_paste;
  if (f.props.intercept_paste) g_signal_stop_emission_by_name(widget, "paste-clipboard");
}

void report_scroll_metrics(TextFieldState& f) {
  if (!f.scroller || !f.props.report_scroll) return;
  auto surface = f.surface.lock();
  if (!surface) return;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
  send_text_size(*surface, f.view, static_cast<float>(gtk_adjustment_get_value(adj)),
                 static_cast<float>(gtk_widget_get_width(f.scroller)), static_cast<float>(gtk_adjustment_get_upper(adj)),
                 static_cast<float>(gtk_adjustment_get_page_size(adj)));
}

void connect_text_widget(TextFieldState& f) {
  g_signal_connect(f.text, "preedit-changed", G_CALLBACK(on_preedit_changed), &f);
  g_signal_connect(f.text, "map", G_CALLBACK(watch_root_focus), &f);
  g_signal_connect(f.text, "paste-clipboard", G_CALLBACK(on_paste), &f);
  if (f.scroller) {
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
    g_signal_connect_swapped(adj, "value-changed", G_CALLBACK(+[](TextFieldState* state) {
                               report_caret(*state);
                               report_scroll_metrics(*state);
                             }),
                             &f);
    g_signal_connect_swapped(adj, "changed", G_CALLBACK(+[](TextFieldState* state) { report_scroll_metrics(*state); }), &f);
  }
  f.keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(f.keys, GTK_PHASE_CAPTURE);
  g_signal_connect(f.keys, "key-pressed", G_CALLBACK(on_text_key_pressed), &f);
  gtk_widget_add_controller(f.text, f.keys);
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    g_signal_connect(buffer, "insert-text",
                     G_CALLBACK(+[](GtkTextBuffer* b, GtkTextIter* at, const char* text, int len, gpointer data) {
                       auto& state = *static_cast<TextFieldState*>(data);
                       if (state.programmatic || state.reinsert) return;
                       std::string_view inserted(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
                       std::string kept(admit_insertion(state, inserted));
                       if (kept.size() == inserted.size()) return;
                       g_signal_stop_emission_by_name(b, "insert-text");
                       if (kept.empty()) return;
                       state.reinsert = true;
                       gtk_text_buffer_insert(b, at, kept.c_str(), static_cast<int>(kept.size()));
                       state.reinsert = false;
                     }),
                     &f);
    g_signal_connect_swapped(buffer, "delete-range", G_CALLBACK(+[](TextFieldState* state, GtkTextIter* a, GtkTextIter* b) {
                               if (!gtk_text_iter_equal(a, b)) on_deleted(*state);
                             }),
                             &f);
    g_signal_connect_swapped(buffer, "changed", G_CALLBACK(+[](TextFieldState* state) { on_changed(*state); }), &f);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(+[](GtkTextBuffer* b, GtkTextIter*, GtkTextMark* mark, gpointer data) {
                       if (mark == gtk_text_buffer_get_insert(b) || mark == gtk_text_buffer_get_selection_bound(b)) {
                         report_selection(*static_cast<TextFieldState*>(data));
                       }
                     }),
                     &f);
    g_signal_connect_swapped(buffer, "notify::cursor-position",
                             G_CALLBACK(+[](TextFieldState* state) { report_selection(*state); }), &f);
  } else {
    g_signal_connect(f.text, "insert-text",
                     G_CALLBACK(+[](GtkEditable* e, const char* text, int len, int* position, gpointer data) {
                       auto& state = *static_cast<TextFieldState*>(data);
                       if (state.programmatic || state.reinsert) return;
                       std::string_view inserted(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
                       std::string kept(admit_insertion(state, inserted));
                       if (kept.size() == inserted.size()) return;
                       g_signal_stop_emission_by_name(e, "insert-text");
                       if (kept.empty()) return;
                       state.reinsert = true;
                       gtk_editable_insert_text(e, kept.c_str(), static_cast<int>(kept.size()), position);
                       state.reinsert = false;
                     }),
                     &f);
    g_signal_connect_swapped(f.text, "delete-text", G_CALLBACK(+[](TextFieldState* state, int start, int end) {
                               if (start != end) on_deleted(*state);
                             }),
                             &f);
    g_signal_connect_swapped(f.text, "changed", G_CALLBACK(+[](TextFieldState* state) { on_changed(*state); }), &f);
    g_signal_connect_swapped(f.text, "activate", G_CALLBACK(+[](TextFieldState* state) { submit_editing(*state); }), &f);
    for (const char* property : {"notify::cursor-position", "notify::selection-bound"}) {
      g_signal_connect_swapped(f.text, property, G_CALLBACK(+[](TextFieldState* state) { report_selection(*state); }), &f);
    }
  }
}

void build_widgets(TextFieldState& f, bool multiline) {
  if (multiline) {
    f.text = GTK_WIDGET(g_object_ref_sink(gtk_text_view_new()));
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(f.text), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(f.text), FALSE);
    f.scroller = GTK_WIDGET(g_object_ref_sink(gtk_scrolled_window_new()));
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(f.scroller), FALSE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(f.scroller), f.text);
  } else {
    f.text = GTK_WIDGET(g_object_ref_sink(gtk_text_new()));
    gtk_text_set_invisible_char(GTK_TEXT(f.text), 0x2022);
  }
  add_providers(f);
  connect_text_widget(f);
}

void grab_field_focus(TextFieldState& f) {
  if (GTK_IS_TEXT(f.text)) {
    gtk_text_grab_focus_without_selecting(GTK_TEXT(f.text));
  } else {
    gtk_widget_grab_focus(f.text);
  }
}

// Grabs the focus once the text widget maps.
void watch_autofocus(TextFieldState& f) {
  f.autofocus_handler = g_signal_connect(f.text, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                                           auto& state = *static_cast<TextFieldState*>(data);
                                           g_signal_handler_disconnect(w, std::exchange(state.autofocus_handler, 0));
                                           grab_field_focus(state);
                                         }),
                                         &f);
}

void end_composition(TextFieldState& f) {
  if (!f.preedit) return;
  f.preedit.reset();
  gtk_widget_remove_css_class(f.text, "vyx-composing");
  update_placeholder(f);
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!strong) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto& state = **static_cast<std::shared_ptr<TextFieldState>*>(data);
        if (!state.view || state.preedit) return G_SOURCE_REMOVE;  // a new composition began
        text_input_changed(state);
        emit_field_event(state, kCompositionChangeEvent,
                         vyx::Value(vyx::ValueObject{{"composing", vyx::Value(false)}, {"text", vyx::Value("")}}));
        if (auto pending = std::exchange(state.pending, std::nullopt)) {
          set_text_field_text(state.view, pending->first, pending->second);
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<TextFieldState>(std::move(strong)),
      [](gpointer data) { delete static_cast<std::shared_ptr<TextFieldState>*>(data); });
}

void on_preedit_changed(GtkWidget*, const char* preedit, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  if (!preedit || !*preedit) return end_composition(f);
  if (f.preedit == preedit) return;
  f.preedit = preedit;
  gtk_widget_add_css_class(f.text, "vyx-composing");
  update_placeholder(f);
  emit_field_event(f, kCompositionChangeEvent,
                   vyx::Value(vyx::ValueObject{{"composing", vyx::Value(true)}, {"text", vyx::Value(preedit)}}));
}

}  // namespace

void create_text_field(VyxView* view) {
  auto f = std::make_shared<TextFieldState>();
  f->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&f->view));
  f->placeholder = GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr)));
  gtk_widget_set_can_target(f->placeholder, FALSE);
  gtk_widget_set_visible(f->placeholder, FALSE);
  gtk_widget_add_css_class(f->placeholder, "vyx-placeholder");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_add_provider(gtk_widget_get_style_context(f->placeholder), GTK_STYLE_PROVIDER(f->rules.get()),
                                 601);
  G_GNUC_END_IGNORE_DEPRECATIONS
  build_widgets(*f, false);
  view_state_mut(view)->text_input = std::move(f);
}

void apply_text_field_props(Surface* surface, VyxView* view, const TextFieldProps& props) {
  auto f = field_of(view);
  if (!f) return;
  if (surface) f->surface = find_surface(surface->id());
  if (props.multiline != GTK_IS_TEXT_VIEW(f->text)) {
    std::string text = current_text(*f);
    GtkRoot* root = gtk_widget_get_root(f->text);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    bool focused = focus && (focus == f->text || gtk_widget_is_ancestor(focus, f->text));
    if (gtk_widget_get_parent(f->outer())) unparent_view(view, f->outer());
    f->disconnect_widgets();
    f->keys = nullptr;
    for (GtkWidget** w : {&f->scroller, &f->text}) {
      if (*w) g_object_unref(*w);
      *w = nullptr;
    }
    const bool autofocus_pending = std::exchange(f->autofocus_handler, 0) != 0;
    build_widgets(*f, props.multiline);
    if (autofocus_pending) watch_autofocus(*f);
    replace_field_text(*f, text);
    measure_text_field(*f);
    if (focused) grab_field_focus(*f);
  }
  const float align = text_field_alignment(props);
  const GtkTextDirection direction = props.rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  if (GTK_IS_TEXT_VIEW(f->text)) {
    GtkTextView* tv = GTK_TEXT_VIEW(f->text);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(f->scroller), GTK_POLICY_NEVER,
                                   props.scroll_enabled ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
    gtk_text_view_set_editable(tv, props.editable);
    gtk_text_view_set_cursor_visible(tv, props.editable && !props.caret_hidden);
    GtkJustification justify = props.text_align == 2   ? GTK_JUSTIFY_CENTER
                               : props.text_align == 4 ? GTK_JUSTIFY_FILL
                               : align > 0.5f          ? GTK_JUSTIFY_RIGHT
                                                       : GTK_JUSTIFY_LEFT;
    gtk_text_view_set_justification(tv, justify);
    // The style's line height becomes even spacing around each line.
    const int font_height = layout_height(field_layout(f->text, "Ag", &props.text_style).get());
    const int gap = std::max(static_cast<int>(std::round(props.text_style.line_height)) - font_height, 0);
    gtk_text_view_set_pixels_above_lines(tv, gap / 2);
    gtk_text_view_set_pixels_below_lines(tv, gap - gap / 2);
    gtk_text_view_set_pixels_inside_wrap(tv, gap);
    gtk_text_view_set_input_purpose(tv, text_field_purpose(props));
    gtk_text_view_set_input_hints(tv, text_field_hints(props));
  } else {
    GtkText* t = GTK_TEXT(f->text);
    gtk_text_set_visibility(t, !props.secure);
    gtk_text_set_invisible_char(t, 0x2022);
    gtk_editable_set_editable(GTK_EDITABLE(t), props.editable);
    gtk_editable_set_alignment(GTK_EDITABLE(t), align);
    gtk_text_set_input_purpose(t, text_field_purpose(props));
    gtk_text_set_input_hints(t, text_field_hints(props));
  }
  gtk_widget_set_direction(f->text, direction);
  GtkLabel* label = GTK_LABEL(f->placeholder);
  gtk_label_set_text(label, props.placeholder.c_str());
  gtk_label_set_xalign(label, align);
  gtk_widget_set_direction(f->placeholder, direction);
  gtk_label_set_yalign(label, props.multiline ? 0.0f : 0.5f);
  gtk_label_set_wrap(label, props.multiline);
  gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_ellipsize(label, props.multiline ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  std::string css = text_field_css(props);
  if (css != f->loaded_css) {
    compat::load_css(f->rules.get(), css);
    f->loaded_css = std::move(css);
  }
  f->props = props;
  report_scroll_metrics(*f);
  update_placeholder(*f);
  if (!f->autofocus_done) {
    f->autofocus_done = true;
    if (props.autofocus) {
      if (gtk_widget_get_mapped(f->text)) {
        grab_field_focus(*f);
      } else {
        watch_autofocus(*f);
      }
    }
  }
  measure_text_field(*f);
}

void set_text_field_text(VyxView* view, const std::string& text, uint32_t count) {
  auto f = field_of(view);
  if (!f || count < f->count) return;
  if (f->preedit) {
    f->pending = {text, count};
    return;
  }
  if (current_text(*f) != text) replace_field_text(*f, text);
  update_placeholder(*f);
}

void focus_text_field(VyxView* view) {
  if (auto f = field_of(view)) grab_field_focus(*f);
}

void blur_text_field(VyxView* view) {
  auto f = field_of(view);
  if (!f) return;
  GtkRoot* root = gtk_widget_get_root(f->text);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (focus && (focus == f->text || gtk_widget_is_ancestor(focus, f->text))) gtk_root_set_focus(root, nullptr);
}

void set_text_field_selection(VyxView* view, uint32_t start, uint32_t end) {
  auto f = field_of(view);
  if (!f) return;
  const std::string text = current_text(*f);
  // UTF-16 offsets to character offsets.
  auto chars = [&](uint32_t units) {
    int n = 0;
    uint32_t u = 0;
    for (const char* p = text.c_str(); *p && u < units; p = g_utf8_next_char(p), ++n) {
      u += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    }
    return n;
  };
  const int a = chars(start), b = chars(end);
  if (GTK_IS_TEXT_VIEW(f->text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f->text));
    GtkTextIter ia, ib;
    gtk_text_buffer_get_iter_at_offset(buffer, &ia, a);
    gtk_text_buffer_get_iter_at_offset(buffer, &ib, b);
    gtk_text_buffer_select_range(buffer, &ib, &ia);
  } else {
    gtk_editable_select_region(GTK_EDITABLE(f->text), a, b);
  }
}

void scroll_text_field_to(VyxView* view, float y) {
  auto f = field_of(view);
  if (!f || !f->scroller) return;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f->scroller));
  const double lower = gtk_adjustment_get_lower(adj);
  const double upper = std::max(gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj), lower);
  gtk_adjustment_set_value(adj, std::clamp(double{y}, lower, upper));
}

void set_text_field_frame(VyxView* view, const Rect& frame) {
  auto f = field_of(view);
  if (!f) return;
  f->frame_override = frame;
  measure_text_field(*f);
  on_idle(*f, [](TextFieldState& state) {
    report_caret(state);
    report_caret_after_layout(state);
  });
}

void text_color_css(VyxView* view) {
  auto f = field_of(view);
  if (!f) return;
  // The animated text colour wins over the style's.
  OptionalColor color;
  {
    auto state = view_state(view);
    color = state->style.text_color;
    if (const auto& animated = state->overrides[kAnimatedTextColorIndex]) {
      if (auto rgba = animated->as_color()) color = OptionalColor{true, *rgba};
    }
  }
  if (!color.present) color.rgba = 0;
  if (color == f->applied_text_color) return;
  f->applied_text_color = color;
  compat::load_css(f->text_color.get(),
                   color.present ? "text, textview, textview > text { color: " + css_color(color.rgba) + "; }" : "");
}

void log_input_accessory(VyxView* child) {
  log::debug(log::kTextInput, [&] {
    return "input accessory " + std::to_string(view_state(child)->node_id) + " is not shown on Linux";
  });
}

GtkWidget* text_field_widget(VyxView* view) {
  auto f = field_of(view);
  return f ? f->text : nullptr;
}

std::string text_field_text(VyxView* view) {
  auto f = field_of(view);
  return f ? current_text(*f) : std::string();
}

void blur_focused_text(Surface& surface) {
  GtkWidget* root_view = GTK_WIDGET(surface.root());
  GtkRoot* root = gtk_widget_get_root(root_view);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  for (GtkWidget* w = focus; w && w != root_view; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_TEXT(w) || GTK_IS_TEXT_VIEW(w)) {
      if (gtk_widget_is_ancestor(w, root_view)) gtk_root_set_focus(root, nullptr);
      return;
    }
  }
}

uint32_t text_field_count(VyxView* view) {
  auto f = field_of(view);
  return f ? f->count : 0;
}

}  // namespace vyx::host
