/*
 * Gives a view its text and lets the mouse and keyboard select and copy parts of it. set_view_text
 * attaches the gesture and key controllers when the content becomes selectable and removes them
 * when it stops being so. A press sets an anchor and a granularity, drag updates extend the range
 * from that anchor, and the end of a drag fills the primary clipboard. User changes to the range
 * go through set_view_text_selection, which also manages focus and a controller on the root that
 * clears the selection on presses elsewhere. Ranges are in UTF-16 units and become bytes only when
 * the selected text is extracted.
 */
#include "host/text/text_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "host/view/hit_testing.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/hooks.hpp"
#include "host/text/positioned_text.hpp"
#include "host/text/text_layout.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

// Bits of a span's event_flags that make a press on it count as interactive, which raises the drag
// threshold.
constexpr uint16_t kInteractivePressBits = (1u << 0) | (1u << 1) | (1u << 13);

// One character with its position and length in UTF-16 units, so that word and paragraph searches
// can step both ways by index.
struct Char {
  uint32_t c;
  uint32_t offset;
  uint32_t units;
};

std::vector<Char> utf16_chars(std::string_view text) {
  std::vector<Char> out;
  uint32_t offset = 0;
  for (const char* p = text.data(); p < text.data() + text.size();) {
    gunichar c = g_utf8_get_char_validated(p, text.data() + text.size() - p);
    const char* next = g_utf8_find_next_char(p, text.data() + text.size());
    // Invalid bytes become the replacement character with one unit, so scanning goes on past them.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) c = 0xfffd;
    const uint32_t units = c > 0xffff ? 2 : 1;
    out.push_back({c, offset, units});
    offset += units;
    // GLib returns null once the next character would start at the end, so this is the usual way
    // out after the last one.
    if (!next) break;
    p = next;
  }
  return out;
}

bool is_paragraph_break(uint32_t c) { return c == '\n' || c == '\r' || c == 0x2029; }

std::shared_ptr<TextSelectionState> selection_state(VyxView* view) { return view_state(view)->text_selection; }

// The handlers are connected with the view as their object, so they go with
// it; the view is held while one runs.
corvanta::glib::ObjectPtr<GtkWidget> live_view(gpointer view) {
  return corvanta::glib::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(view)));
}

// The root is held weakly: if it is gone, only the stored pointers are cleared. A repeated call
// returns at once.
void remove_root_watcher(TextSelectionState& sel) {
  if (!sel.root_watcher) return;
  if (auto root = sel.watcher_root.get()) gtk_widget_remove_controller(root.get(), sel.root_watcher);
  sel.root_watcher = nullptr;
  sel.watcher_root.set(nullptr);
}

gboolean clear_selection_idle(gpointer data) {
  // The weak reference lets a view that went away before the idle call be skipped.
  if (auto view = unbox<WeakWidget>(data).get()) set_view_text_selection(VYX_VIEW(view.get()), std::nullopt);
  return G_SOURCE_REMOVE;
}

// Returns FALSE on every path, so the press still reaches the widget it was meant for.
gboolean on_text_root_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_TOUCH_BEGIN) return FALSE;
  auto view = live_view(data);
  if (!view) return FALSE;
  GtkWidget* root = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  double x = 0;
  double y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return FALSE;
  // Event positions are relative to the surface; subtracting the surface transform gives the
  // coordinates gtk_widget_pick expects.
  if (GtkNative* native = gtk_widget_get_native(root)) {
    double sx = 0;
    double sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    x -= sx;
    y -= sy;
  }
  GtkWidget* picked = gtk_widget_pick(root, x, y, GTK_PICK_DEFAULT);
  // Presses on the view or on a widget inside it are left to the view's own handlers.
  if (picked == view.get() || (picked && gtk_widget_is_ancestor(picked, view.get()))) return FALSE;
  // After the press is handled, so whatever it starts sees the old state.
  idle_boxed(G_PRIORITY_DEFAULT_IDLE, clear_selection_idle, WeakWidget(view.get()));
  return FALSE;
}

void on_pressed(GtkGestureClick* gesture, int clicks, double x, double y, gpointer data) {
  auto view = live_view(data);
  // Touch input does not select text; the drag handler makes the same check.
  if (!view || is_touch_event(GTK_EVENT_CONTROLLER(gesture))) return;
  const unsigned modifiers = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
  press_text_selection(VYX_VIEW(view.get()), clicks, modifiers, static_cast<float>(x), static_cast<float>(y));
}

void on_drag_update(GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
  auto view = live_view(data);
  if (!view || is_touch_event(GTK_EVENT_CONTROLLER(gesture))) return;
  double x = 0;
  double y = 0;
  // dx and dy are offsets from the start point, so the pointer is at start + offset, which
  // extend_text_selection adds up.
  gtk_gesture_drag_get_start_point(gesture, &x, &y);
  extend_text_selection(VYX_VIEW(view.get()), static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(x),
                        static_cast<float>(y));
}

void on_drag_end(GtkGestureDrag*, double, double, gpointer data) {
  if (auto view = live_view(data)) end_text_selection_drag(VYX_VIEW(view.get()));
}

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state, gpointer data) {
  auto view = live_view(data);
  if (!view) return FALSE;
  return text_selection_key_pressed(VYX_VIEW(view.get()), keyval, keycode, state) ? TRUE : FALSE;
}

void on_focus_leave(GtkEventControllerFocus*, gpointer data) {
  auto view = live_view(data);
  if (!view) return;
  GtkRoot* root = gtk_widget_get_root(view.get());
  // If the root still names this view as its focus widget, no other widget in the window has taken
  // the focus and the selection stays.
  if (root && gtk_root_get_focus(root) == view.get()) return;
  set_view_text_selection(VYX_VIEW(view.get()), std::nullopt);
}

// The widget takes ownership of each added controller. The state keeps plain pointers to them so
// that drop_selection_state can remove exactly these.
std::shared_ptr<TextSelectionState> new_selection_state(VyxView* view) {
  auto sel = std::make_shared<TextSelectionState>();
  GtkWidget* widget = GTK_WIDGET(view);
  sel->click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(sel->click), 1);
  sel->drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(sel->drag), 1);
  sel->key = gtk_event_controller_key_new();
  sel->focus = gtk_event_controller_focus_new();
  g_signal_connect_object(sel->click, "pressed", G_CALLBACK(on_pressed), view, GConnectFlags(0));
  g_signal_connect_object(sel->drag, "drag-update", G_CALLBACK(on_drag_update), view, GConnectFlags(0));
  g_signal_connect_object(sel->drag, "drag-end", G_CALLBACK(on_drag_end), view, GConnectFlags(0));
  g_signal_connect_object(sel->key, "key-pressed", G_CALLBACK(on_key_pressed), view, GConnectFlags(0));
  g_signal_connect_object(sel->focus, "leave", G_CALLBACK(on_focus_leave), view, GConnectFlags(0));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(sel->click));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(sel->drag));
  gtk_widget_add_controller(widget, sel->key);
  gtk_widget_add_controller(widget, sel->focus);
  return sel;
}

// Undoes new_selection_state as well as what an active selection added: the root watcher and the
// focusable flag. The pointers are cleared because removing a controller releases it.
void drop_selection_state(VyxView* view, TextSelectionState& sel) {
  sel.has_selection = false;
  remove_root_watcher(sel);
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_remove_controller(widget, GTK_EVENT_CONTROLLER(sel.click));
  gtk_widget_remove_controller(widget, GTK_EVENT_CONTROLLER(sel.drag));
  gtk_widget_remove_controller(widget, sel.key);
  gtk_widget_remove_controller(widget, sel.focus);
  sel.click = sel.drag = nullptr;
  sel.key = sel.focus = nullptr;
  gtk_widget_set_focusable(widget, FALSE);
}

// What the handlers need: content, selection state and laid-out text, for
// a view that is selectable on its own.
struct SelectableText {
  std::shared_ptr<const TextContent> content;
  std::shared_ptr<TextSelectionState> sel;
  std::shared_ptr<const PositionedText> layout;
  TextOrigin origin;
};

std::optional<SelectableText> selectable_text(VyxView* view) {
  SelectableText t;
  {
    // The block ends the access to the view state before other functions run, while the shared
    // pointers keep content and layout alive for the whole handler, even if the text is replaced
    // meanwhile.
    auto s = view_state(view);
    t.content = s->text;
    t.sel = s->text_selection;
    t.layout = s->text_layout;
    t.origin = s->text_origin;
  }
  if (!t.content || !t.sel || !t.layout) return std::nullopt;
  // Below a flagged ancestor the view does not select on its own, so press and drag handling stops
  // here.
  if (outermost_flagged_ancestor(view)) return std::nullopt;
  return t;
}

}  // namespace

// Classes: 0 for white space, 1 for letters, digits and underscore, 2 for East Asian scripts, 3
// for the rest. text_unit_range joins neighbours of equal class, except in class 3.
int word_char_class(uint32_t c) {
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || g_unichar_isspace(c)) return 0;
  // Tested before the letter check, since these characters are letters too and would otherwise
  // join a neighbouring Latin word.
  if ((c >= 0x2e80 && c <= 0x2fdf) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3100 && c <= 0x31ff) ||
      (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) ||
      (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x3ffff)) {
    return 2;
  }
  if (c < 0x80) return (g_ascii_isalnum(static_cast<char>(c)) || c == '_') ? 1 : 3;
  const GUnicodeType type = g_unichar_type(c);
  if (g_unichar_isalpha(c) || type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER ||
      type == G_UNICODE_OTHER_NUMBER) {
    return 1;
  }
  return 3;
}

std::pair<uint32_t, uint32_t> text_unit_range(std::string_view text, uint32_t offset, TextGranularity granularity) {
  const std::vector<Char> chars = utf16_chars(text);
  if (chars.empty()) return {0, 0};
  const uint32_t total = chars.back().offset + chars.back().units;
  std::size_t i = 0;
  // Picks the last character that starts at or before the offset, so an offset inside a surrogate
  // pair or past the end still finds one.
  for (std::size_t k = 0; k < chars.size() && chars[k].offset <= offset; ++k) i = k;
  if (granularity == TextGranularity::Paragraph) {
    uint32_t start = 0;
    // Looks back from the character before i, so an offset on a break selects the paragraph that
    // this break ends. In "ab\ncd", offset 4 gives 3..5.
    for (std::size_t k = i; k-- > 0;) {
      if (is_paragraph_break(chars[k].c)) {
        start = chars[k].offset + chars[k].units;
        break;
      }
    }
    uint32_t end = total;
    for (std::size_t k = i; k < chars.size(); ++k) {
      if (is_paragraph_break(chars[k].c)) {
        end = chars[k].offset;
        break;
      }
    }
    return {start, end};
  }
  // An apostrophe between two word characters belongs to the word ("don't").
  const auto cls = [&chars](std::size_t k) {
    const uint32_t c = chars[k].c;
    if ((c == '\'' || c == 0x2019) && k > 0 && k + 1 < chars.size() && word_char_class(chars[k - 1].c) == 1 &&
        word_char_class(chars[k + 1].c) == 1) {
      return 1;
    }
    return word_char_class(c);
  };
  const int c = cls(i);
  // Punctuation is selected one character at a time, while words and runs of white space grow both
  // ways: offset 2 in "don't go" gives 0..5.
  if (c == 3) return {chars[i].offset, chars[i].offset + chars[i].units};
  std::size_t first = i;
  while (first > 0 && cls(first - 1) == c) --first;
  std::size_t last = i;
  while (last + 1 < chars.size() && cls(last + 1) == c) ++last;
  return {chars[first].offset, chars[last].offset + chars[last].units};
}

// Pointer events emulated from touch count as touch. Without a current event the answer is false
// and the caller goes on as for a mouse.
bool is_touch_event(GtkEventController* controller) {
  GdkEvent* event = gtk_event_controller_get_current_event(controller);
  if (!event) return false;
  if (gdk_event_get_pointer_emulated(event)) return true;
  GdkDevice* device = gdk_event_get_device(event);
  return device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
}

void set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                   const std::shared_ptr<const PositionedText>& layout, const TextOrigin& origin) {
  std::shared_ptr<const TextContent> previous;
  std::shared_ptr<const PositionedText> previous_layout;
  std::shared_ptr<TextLayoutCache> previous_cache;
  std::shared_ptr<TextSelectionState> sel;
  {
    auto s = view_state_mut(view);
    // Moved into locals so that the old objects are released after the access to the view state
    // has ended, not during it.
    previous = std::move(s->text);
    previous_layout = std::move(s->text_layout);
    previous_cache = std::move(s->text_cache);
    sel = s->text_selection;
  }
  const bool selectable = content && content->selectable == 1;
  if (sel) {
    if (selectable) {
      // The selection survives a change of style or layout, but not of the text, since its offsets
      // would point at other characters.
      if (!previous || previous->text != content->text) sel->has_selection = false;
    } else {
      drop_selection_state(view, *sel);
      sel.reset();
    }
  } else if (selectable) {
    sel = new_selection_state(view);
  }
  {
    auto s = view_state_mut(view);
    s->text = content;
    s->text_layout = layout;
    s->text_origin = origin;
    // A new cache, because entries made for the previous content do not apply to this one.
    s->text_cache = std::make_shared<TextLayoutCache>();
    s->text_selection = sel;
  }
  previous_cache.reset();
  const uint8_t old_selectable = previous ? previous->selectable : 0;
  const uint8_t new_selectable = content ? content->selectable : 0;
  // The cursor depends on whether text is selectable, so it is refreshed only when that value
  // changes.
  if (old_selectable != new_selectable) set_view_cursor(view, false);
  view_state_mut(view)->force_repaint = true;
  gtk_widget_queue_draw(GTK_WIDGET(view));
  view_hooks(view).invalidate_backdrops(view);
}

// An absent, empty or reversed range means no selection, stored as 0..0. Without text or selection
// state the call does nothing.
void set_view_text_selection(VyxView* view, std::optional<std::pair<uint32_t, uint32_t>> range) {
  std::shared_ptr<TextSelectionState> sel;
  {
    auto s = view_state(view);
    if (!s->text) return;
    sel = s->text_selection;
  }
  if (!sel) return;
  const bool has = range && range->first < range->second;
  const bool old_has = sel->has_selection;
  const auto old_range = sel->selection;
  sel->has_selection = has;
  sel->selection = has ? *range : std::pair<uint32_t, uint32_t>{0, 0};
  GtkWidget* widget = GTK_WIDGET(view);
  if (old_has) {
    // Drag updates often give the same range again; returning here avoids a redraw for each.
    if (has && old_range == *range) return;
    gtk_widget_queue_draw(widget);
    if (!has) {
      // Without a selection there is nothing to clear on outside presses and no need for key
      // input, so both supports go.
      remove_root_watcher(*sel);
      gtk_widget_set_focusable(widget, FALSE);
      return;
    }
  } else {
    if (!has) return;
    gtk_widget_queue_draw(widget);
  }
  // A widget must be focusable before it can take the focus. The key controller needs it for copy
  // and Escape, and taking it makes another text view drop its selection through on_focus_leave.
  if (!gtk_widget_has_focus(widget)) {
    gtk_widget_set_focusable(widget, TRUE);
    gtk_widget_grab_focus(widget);
  }
  if (!sel->root_watcher) {
    if (GtkRoot* root = gtk_widget_get_root(widget)) {
      GtkEventController* watcher = gtk_event_controller_legacy_new();
      // The capture phase shows the root each press before its descendants can consume it.
      gtk_event_controller_set_propagation_phase(watcher, GTK_PHASE_CAPTURE);
      g_signal_connect_object(watcher, "event", G_CALLBACK(on_text_root_event), view, GConnectFlags(0));
      gtk_widget_add_controller(GTK_WIDGET(root), watcher);
      sel->root_watcher = watcher;
      sel->watcher_root.set(GTK_WIDGET(root));
    }
  }
}

void press_text_selection(VyxView* view, int clicks, unsigned modifiers, float x, float y) {
  auto t = selectable_text(view);
  if (!t) return;
  TextSelectionState& sel = *t->sel;
  const float px = x - t->origin.x;
  const float py = y - t->origin.y;
  // Takes view coordinates, while offset_at_point takes coordinates relative to the text origin.
  // The result may be empty, in which case the caret is used for finding a word.
  const std::optional<uint32_t> glyph = glyph_offset_at_point(*view_state(view), x, y);
  const uint32_t caret = offset_at_point(*t->layout, px, py);

  bool interactive;
  {
    const EventMask& mask = view_state(view)->event_mask;
    interactive = mask.has(ViewEventKind::Press) || mask.has(ViewEventKind::LongPress) ||
                  mask.has(ViewEventKind::PressIn);
  }
  // Only when the view itself handles no press: the shortest span around the character decides.
  // With spans 0..10 and 2..5, offset 3 belongs to 2..5.
  if (!interactive && glyph) {
    const TextSpan* innermost = nullptr;
    for (const TextSpan& span : t->content->spans) {
      if (span.start <= *glyph && *glyph < span.end &&
          (!innermost || span.end - span.start < innermost->end - innermost->start)) {
        innermost = &span;
      }
    }
    interactive = innermost && (innermost->event_flags & kInteractivePressBits) != 0;
  }
  sel.interactive_press = interactive;

  // Two clicks select a word, more a paragraph. Dragging starts at once, so the first movement
  // extends the range without a threshold.
  if (clicks != 1) {
    const TextGranularity granularity = clicks == 2 ? TextGranularity::Word : TextGranularity::Paragraph;
    const auto range = text_unit_range(t->content->text, glyph.value_or(caret), granularity);
    sel.anchor = range;
    sel.granularity = granularity;
    sel.dragging = true;
    set_view_text_selection(view, range);
  } else if (modifiers & GDK_SHIFT_MASK) {
    uint32_t n = caret;
    // The end away from the click stays fixed. With 3..8 selected, a click at 1 gives 1..8 and one
    // at 10 gives 3..10; a click inside at 5 keeps 3 and gives 3..5.
    if (sel.has_selection) n = caret <= sel.selection.first ? sel.selection.second : sel.selection.first;
    sel.anchor = {n, n};
    sel.granularity = TextGranularity::Character;
    sel.dragging = true;
    set_view_text_selection(view, std::pair{std::min(caret, n), std::max(caret, n)});
  } else {
    // A plain click only sets the anchor and clears the selection; dragging waits until the
    // pointer has moved far enough.
    sel.anchor = {caret, caret};
    sel.granularity = TextGranularity::Character;
    sel.dragging = false;
    set_view_text_selection(view, std::nullopt);
  }
}

void extend_text_selection(VyxView* view, float dx, float dy, float x, float y) {
  auto t = selectable_text(view);
  if (!t) return;
  TextSelectionState& sel = *t->sel;
  if (!sel.dragging) {
    // Interactive text needs a longer movement, so a slightly shaky press does not turn into a
    // selection: 4 pixels start a drag on plain text but not on a link-like span.
    const float threshold = sel.interactive_press ? 10.0f : 3.0f;
    if (!(std::hypot(dx, dy) > threshold)) return;
    sel.dragging = true;
  }
  const uint32_t caret = offset_at_point(*t->layout, x + dx - t->origin.x, y + dy - t->origin.y);
  std::pair<uint32_t, uint32_t> unit{caret, caret};
  if (sel.granularity != TextGranularity::Character) {
    // The caret lies between characters, so at or past the anchor's end the character before it
    // counts. In "one two" with anchor 0..3 and caret 3, offset 2 is looked up and the range stays
    // 0..3 without the space.
    const uint32_t at = caret < sel.anchor.second ? caret : std::max(sel.anchor.first, caret - 1);
    unit = text_unit_range(t->content->text, at, sel.granularity);
  }
  // The union with the anchor keeps the first word or paragraph selected in whichever direction
  // the drag goes.
  set_view_text_selection(view, std::pair{std::min(unit.first, sel.anchor.first), std::max(unit.second, sel.anchor.second)});
}

void end_text_selection_drag(VyxView* view) {
  std::shared_ptr<TextSelectionState> sel = selection_state(view);
  // A click without a drag leaves the primary clipboard as it was.
  if (!sel || !sel->dragging) return;
  sel->dragging = false;
  if (auto text = view_selected_text(view)) {
    gdk_clipboard_set_text(gtk_widget_get_primary_clipboard(GTK_WIDGET(view)), text->c_str());
  }
}

// True tells GTK that the key is used up and should go no further.
bool text_selection_key_pressed(VyxView* view, unsigned keyval, unsigned, unsigned modifiers) {
  std::shared_ptr<const TextContent> content = view_state(view)->text;
  std::shared_ptr<TextSelectionState> sel = selection_state(view);
  if (!content || !sel) return false;
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  if ((keyval == GDK_KEY_a || keyval == GDK_KEY_A) && control) {
    // Without style runs the whole text still counts.
    const uint32_t end = content->runs.empty() ? utf16_length(content->text) : content->runs.back().end;
    set_view_text_selection(view, std::pair<uint32_t, uint32_t>{0, end});
    return true;
  }
  // Used up even when nothing is selected; copy_selected_text then leaves the clipboard alone.
  if ((keyval == GDK_KEY_c || keyval == GDK_KEY_C || keyval == GDK_KEY_Insert) && control) {
    copy_selected_text(view);
    return true;
  }
  // Without a selection Escape is passed on, so something else, such as a dialog, can use it.
  if (keyval == GDK_KEY_Escape && sel->has_selection) {
    set_view_text_selection(view, std::nullopt);
    return true;
  }
  return false;
}

void copy_selected_text(VyxView* view) {
  if (auto text = view_selected_text(view)) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(view)), text->c_str());
  }
}

std::optional<std::string> view_selected_text(VyxView* view) {
  std::shared_ptr<const TextContent> content = view_state(view)->text;
  std::shared_ptr<TextSelectionState> sel = selection_state(view);
  if (!content || !sel || !sel->has_selection) return std::nullopt;
  const std::string& text = content->text;
  const std::size_t start = utf16_to_byte_offset(text, 0, 0, sel->selection.first);
  // Continues from `start`, with its offset counted from the text itself because the first search
  // may have stepped past a surrogate pair.
  const std::size_t end =
      utf16_to_byte_offset(text, start, utf16_length(std::string_view(text).substr(0, start)), sel->selection.second);
  std::string out;
  std::string_view part(text.data() + start, end - start);
  for (std::size_t at = 0; at < part.size();) {
    // These three bytes are U+FFFC, the object replacement character that marks an inline box. It
    // is left out, so "a", a box and "b" copy as "ab".
    const std::size_t box = part.find("\xef\xbf\xbc", at);
    out.append(part.substr(at, box == std::string_view::npos ? std::string_view::npos : box - at));
    if (box == std::string_view::npos) break;
    at = box + 3;
  }
  return out;
}

}  // namespace vyx::host
