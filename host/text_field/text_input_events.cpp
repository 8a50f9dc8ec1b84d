/*
 * Listens to the signals of a field's GtkText or GtkTextView and reports them to the framework as
 * events. Insertions and deletions are first reported as keys; the change that follows raises the
 * field's count and schedules one text event for the next idle. While that event is pending,
 * selection and caret reports are held back, so the framework does not get offsets into a text it
 * has not seen. Flags in the shared TextFieldState tell the handlers where an edit comes from: the
 * framework, a paste, a recorded key or a second insertion. connect_text_field_signals ties this
 * together and needs the widgets to exist already.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/engine_messages.hpp"
#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/text_field/text_input_state.hpp"
#include "host/view/vyx_view.hpp"

// What the field's widgets report to the framework: text changes, keys,
// submission, composition, selection, caret, focus, paste, scroll metrics.
namespace vyx::host::text_field_internal {
namespace {

// The selection, caret and paste reports look for their number in the view's event mask before
// they gather any values; the other events go straight to emit_field_event.
constexpr uint32_t kSubmitEditingEvent = 10;
constexpr uint32_t kFocusEvent = 11;
constexpr uint32_t kBlurEvent = 12;
constexpr uint32_t kSelectionChangeEvent = 40;
constexpr uint32_t kKeyPressEvent = 41;
constexpr uint32_t kCompositionChangeEvent = 58;
constexpr uint32_t kCaretMoveEvent = 66;
constexpr uint32_t kPasteEvent = 67;

void emit_key(TextFieldState& f, std::string key) {
  emit_field_event(f, kKeyPressEvent, vyx::Value(vyx::ValueObject{{"key", vyx::Value(std::move(key))}}));
}

// Characters above 0xFFFF take a surrogate pair and count as two: "a" followed by U+1F600 is 5
// bytes but 3 units. The text must be valid UTF-8, because the step relies on the lead byte.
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
    // A pair is not split: with one unit left, a character that needs two is left out and the
    // prefix ends before it.
    if (n + w > units) break;
    n += w;
    p = g_utf8_next_char(p);
  }
  return text.substr(0, static_cast<size_t>(p - text.data()));
}

// Ctrl+Z and Ctrl+Y, with Shift or without, as the key is compared in lower case. Edits made by
// these keys are not reported as key presses.
bool undo_key(const TextFieldState& f) {
  return f.key_recorded && (f.modifiers & GDK_CONTROL_MASK) &&
         (gdk_keyval_to_lower(f.key) == GDK_KEY_y || gdk_keyval_to_lower(f.key) == GDK_KEY_z);
}

}  // namespace

// Sends the waiting text event. It normally runs from the idle, but submitting, a focus change and
// the end of a composition call it early to keep the order of events; the idle then finds nothing
// pending and does nothing.
void text_input_changed(TextFieldState& f) {
  if (!f.change_pending) return;
  // Must be cleared before report_selection, which returns at once while a change is pending.
  f.change_pending = false;
  emit_field_event(f, kChangeTextEvent, text_change_value(TextChange{current_text(f), f.count}));
  report_selection(f);
}

namespace {

// What the insertion may keep under the maximum length; reports the key.
std::string_view admit_insertion(TextFieldState& f, std::string_view inserted) {
  if (f.props.max_length) {
    // The signal arrives before GTK inserts, so this is the length without the new text. With a
    // maximum of 5 and "abc" present, 2 units are allowed and "xyz" becomes "xy". A text already
    // at or over the limit allows 0, where a plain subtraction would wrap around.
    size_t current = utf16_length(current_text(f));
    size_t allowed = current < *f.props.max_length ? *f.props.max_length - current : 0;
    inserted = utf16_prefix(inserted, allowed);
  }
  if (!inserted.empty()) {
    // Pasted text and text brought back by undo or redo were not typed, so no key is reported for
    // them. The paste mark ends with the first insertion that keeps something.
    if (!undo_key(f) && !f.pasting) emit_key(f, inserted == "\n" ? std::string("Enter") : std::string(inserted));
    f.pasting = false;
  }
  return inserted;
}

// An insertion the maximum length cuts is stopped, and what it admits goes
// in again in its place.
template <typename InsertAgain>
void on_inserted(TextFieldState& f, gpointer emitter, const char* text, int len, InsertAgain insert_again) {
  // Text set by the framework passes without a limit or a key report. The second check lets the
  // shortened text through when insert_again raises the same signal; without it the key would be
  // reported twice.
  if (f.programmatic || f.reinsert) return;
  // GTK passes a negative length for text that ends in a null byte.
  std::string_view inserted(text, len < 0 ? strlen(text) : static_cast<size_t>(len));
  std::string kept(admit_insertion(f, inserted));
  if (kept.size() == inserted.size()) return;
  // Keeps GTK's own handler from inserting the full text. If nothing was admitted, the insertion
  // simply ends here.
  g_signal_stop_emission_by_name(emitter, "insert-text");
  if (kept.empty()) return;
  f.reinsert = true;
  insert_again(kept);
  f.reinsert = false;
}

void on_deleted(TextFieldState& f) {
  if (f.programmatic || f.reinsert) return;
  // Typing over a selection deletes it first. That deletion belongs to the typed key, which the
  // insertion reports, so it must not also count as a Backspace.
  if (f.key_recorded) {
    bool plain = !(f.modifiers & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
    // Keys without a character give 0 and fall below 32; the range also leaves out the control
    // characters 127 to 159.
    gunichar c = gdk_keyval_to_unicode(f.key);
    bool enter = f.key == GDK_KEY_Return || f.key == GDK_KEY_KP_Enter || f.key == GDK_KEY_ISO_Enter;
    bool printable = c >= 32 && (c < 127 || c >= 160);
    // With Ctrl, Alt or Super held the key is not plain, so a deletion by Ctrl+BackSpace goes on
    // and is reported as "Backspace".
    if ((plain && (enter || printable)) || undo_key(f)) return;
  }
  if (!f.pasting) emit_key(f, "Backspace");
}

void on_changed(TextFieldState& f) {
  if (!f.view) return;  // a late change of a field whose view is gone
  update_placeholder(f);
  view_state_mut(f.view)->force_repaint = true;
  gtk_widget_queue_draw(GTK_WIDGET(f.view));
  view_hooks(f.view).invalidate_backdrops(f.view);
  // Text set by the framework needs the repaint above but is neither counted nor sent back to it.
  if (f.programmatic) return;
  // The count goes up with every user change, while the event is shared: two changes before the
  // idle runs add 2 and send one event with the latest text. set_text_field_text uses the count to
  // turn down a text that is older than the user's typing.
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
  // Value 1 gives up the focus in both kinds of field and 2 only in a single-line one. When unset,
  // a single-line field follows blur_on_submit. Other values keep the focus.
  if (b == 1 || (b == 2 && single) || (b == kSubmitBehaviorUnset && single && f.props.blur_on_submit)) {
    blur_text_field(f.view);
  }
}

// Notes the key so that the insertion or deletion it causes can be told from other edits, and
// handles the keys that cause no edit. Returning TRUE keeps the key from the text widget.
gboolean on_text_key_pressed(GtkEventControllerKey* controller, unsigned keyval, unsigned, GdkModifierType state,
                             gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  // A paste that inserted nothing leaves its mark set, which would hide the report of this key.
  f.pasting = false;
  const bool was_recorded = f.key_recorded;
  f.key_recorded = true;
  f.key = keyval;
  f.modifiers = state & 0x1c001f0fu;
  // The record lasts until the next idle, so that a later edit without a key is not blamed on this
  // one. A second key before then replaces the record and needs no further idle.
  if (!was_recorded) on_idle(f, [](TextFieldState& s) { s.key_recorded = false; });
  const bool multiline = GTK_IS_TEXT_VIEW(f.text);
  const uint8_t b = f.props.submit_behavior;
  // With 2 or unset, Enter in a multi-line field makes a new line. Single-line fields do not
  // submit from here but through their "activate" signal.
  const bool submit_allowed = (b == 2 || b == kSubmitBehaviorUnset) ? !multiline : true;
  // In an empty field Backspace deletes nothing, so no deletion signal would report it.
  if (keyval == GDK_KEY_BackSpace && f.props.editable && current_text(f).empty()) emit_key(f, "Backspace");
  if (keyval == GDK_KEY_Escape) emit_key(f, "Escape");
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (enter && multiline && f.props.editable && !(state & (GDK_SHIFT_MASK | GDK_ALT_MASK)) && submit_allowed) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    // The input method gets Enter first, since it may use it to confirm a composition; only an
    // Enter it leaves alone submits. In both cases the key is consumed and no new line appears.
    if (!event || !gtk_text_view_im_context_filter_keypress(GTK_TEXT_VIEW(f.text), event)) submit_editing(f);
    return TRUE;
  }
  return FALSE;
}

// GTK counts characters, the framework UTF-16 units: offset 1 in U+1F600 followed by "b" becomes
// 2. An offset past the end stops at the length of the text.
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
    // The location is in buffer coordinates, which do not move with scrolling; this turns it into
    // the place inside the widget.
    gtk_text_view_buffer_to_window_coords(tv, GTK_TEXT_WINDOW_WIDGET, strong.x, strong.y, &x, &y);
    caret = GRAPHENE_RECT_INIT(float(x), float(y), float(strong.width), float(strong.height));
  } else {
    const int position = std::max(gtk_editable_get_position(GTK_EDITABLE(f.text)), 0);
    gtk_text_compute_cursor_extents(GTK_TEXT(f.text), static_cast<unsigned>(position), &caret, nullptr);
  }
  graphene_point_t origin = GRAPHENE_POINT_INIT(caret.origin.x, caret.origin.y);
  graphene_point_t in_view;
  // Fails when the two widgets have no common ancestor, for instance while the field is outside
  // the view's tree.
  if (!gtk_widget_compute_point(f.text, GTK_WIDGET(f.view), &origin, &in_view)) return Rect{};
  // The width is raised to at least 1, as a caret may be reported with no width.
  return Rect{in_view.x, in_view.y, caret.size.width > 1 ? caret.size.width : 1.0f, caret.size.height};
}

}  // namespace

void report_caret(TextFieldState& f) {
  // Leaving early during a pending change loses nothing: text_input_changed ends in
  // report_selection, which calls this again once the text is out.
  if (!f.focused || f.programmatic || f.change_pending || !f.view) return;
  if (!view_state(f.view)->event_mask.has(kCaretMoveEvent)) return;
  const Rect caret = caret_in_view(f);
  // Several signals can follow one caret move; only a rectangle that differs from the last
  // reported one is sent.
  if (caret == f.reported_caret) return;
  f.reported_caret = caret;
  emit_field_event(f, kCaretMoveEvent,
                   vyx::Value(vyx::ValueObject{{"bounds", vyx::Value(vyx::ValueObject{
                                                              {"x", vyx::Value(double{caret.x})},
                                                              {"y", vyx::Value(double{caret.y})},
                                                              {"width", vyx::Value(double{caret.width})},
                                                              {"height", vyx::Value(double{caret.height})}})}}));
}

// Runs once: disconnecting frees its box.
void report_caret_once(GdkFrameClock* clock, gpointer data) {
  // The box holds a weak pointer, because the field may go away before the layout runs. It has to
  // be read before the disconnect below frees it.
  if (auto field = unbox<std::weak_ptr<TextFieldState>>(data).lock(); field && field->view) report_caret(*field);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(report_caret_once), data);
}

// The window may allocate the field's new place only after the idle: the
// caret is looked at again once the next layout has run.
void report_caret_after_layout(TextFieldState& f) {
  // A widget that is not realized has no frame clock, and then there is no layout to wait for.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(f.text);
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!clock || !strong) return;
  connect_boxed(clock, "layout", G_CALLBACK(report_caret_once), std::weak_ptr<TextFieldState>(strong),
                G_CONNECT_AFTER);
  // Asks for a layout phase, so the handler also runs when nothing else needs a new frame.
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
      // The insertion mark is the moving end and may lie before the other one after a backward
      // selection, so the two are put in order.
      start = std::min(gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&b));
      end = std::max(gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&b));
    } else if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(f.text), &start, &end)) {
      // Without a selection both ends are the caret: an empty range at its position.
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
  // Outside the mask test, because the caret has its own event and can move while the selection
  // event is not wanted.
  report_caret(f);
}

namespace {

void update_composing(TextFieldState& f);
void on_preedit_changed(GtkWidget*, const char* preedit, gpointer data);

// Compares the window's focus widget with this field and reports only a real change, since the
// signal behind it fires for every focus move in the window.
void report_text_focus(TextFieldState& f) {
  if (!f.view) return;
  GtkRoot* root = gtk_widget_get_root(f.text);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  const bool focused = focus && (focus == f.text || gtk_widget_is_ancestor(focus, f.text));
  if (focused == f.focused) return;
  f.focused = focused;
  // Text still waiting goes out before the focus or blur event; losing the focus also ends a
  // composition.
  text_input_changed(f);
  if (!focused) update_composing(f);
  uint32_t node = 0;
  uint16_t before = 0, after = 0;
  {
    // The block lets go of the view state before anything is sent; only the copied values are used
    // after it.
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

// Runs each time the text is mapped, when it has a window. A field moved to another window drops
// the old handler and follows the new one; a repeated map in the same window changes nothing.
void watch_root_focus(GtkWidget* widget, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root || !GTK_IS_WINDOW(root) || GTK_WIDGET(root) == f.watched_root) return;
  if (f.watched_root) {
    g_signal_handler_disconnect(f.watched_root, f.root_handler);
    g_object_remove_weak_pointer(G_OBJECT(f.watched_root), reinterpret_cast<gpointer*>(&f.watched_root));
  }
  f.watched_root = GTK_WIDGET(root);
  // Sets watched_root to null when the window is destroyed, so the disconnect above is not tried
  // on a dead object.
  g_object_add_weak_pointer(G_OBJECT(root), reinterpret_cast<gpointer*>(&f.watched_root));
  f.root_handler = g_signal_connect_swapped(root, "notify::focus-widget",
                                            G_CALLBACK(+[](TextFieldState* state) { report_text_focus(*state); }), &f);
  // The field may already have the focus when it is mapped, and no notification would follow.
  report_text_focus(f);
}

void on_paste(GtkWidget* widget, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  if (!f.view) return;
  auto surface = f.surface.lock();
  if (surface && view_state(f.view)->event_mask.has(kPasteEvent)) {
    emit_paste_event(gtk_widget_get_clipboard(widget), *surface, view_state(f.view)->node_id);
  }
  // Marks the coming insertion as pasted, so that it is not reported as a key. An intercepted
  // paste is stopped instead, and GTK inserts nothing.
  f.pasting = !f.props.intercept_paste;
  if (f.props.intercept_paste) g_signal_stop_emission_by_name(widget, "paste-clipboard");
}

}  // namespace

// Applies only to a field with a scroller whose props ask for it. The adjustment's upper bound
// serves as the content height and its page size as the visible height.
void report_scroll_metrics(TextFieldState& f) {
  if (!f.scroller || !f.props.report_scroll || !f.view) return;
  auto surface = f.surface.lock();
  if (!surface) return;
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
  send_text_size(*surface, f.view, static_cast<float>(gtk_adjustment_get_value(adj)),
                 static_cast<float>(gtk_widget_get_width(f.scroller)), static_cast<float>(gtk_adjustment_get_upper(adj)),
                 static_cast<float>(gtk_adjustment_get_page_size(adj)));
}

// The handlers receive the bare address of the state, so they must be disconnected, or their
// widgets gone, before the state is freed. f.text and, for a scrolling field, f.scroller must be
// set first.
void connect_text_field_signals(TextFieldState& f) {
  g_signal_connect(f.text, "preedit-changed", G_CALLBACK(on_preedit_changed), &f);
  g_signal_connect(f.text, "map", G_CALLBACK(watch_root_focus), &f);
  g_signal_connect(f.text, "paste-clipboard", G_CALLBACK(on_paste), &f);
  if (f.scroller) {
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
    // Scrolling moves the caret within the view without changing the selection, so the caret is
    // checked here too.
    g_signal_connect_swapped(adj, "value-changed", G_CALLBACK(+[](TextFieldState* state) {
                               report_caret(*state);
                               report_scroll_metrics(*state);
                             }),
                             &f);
    g_signal_connect_swapped(adj, "changed", G_CALLBACK(+[](TextFieldState* state) { report_scroll_metrics(*state); }), &f);
  }
  f.keys = gtk_event_controller_key_new();
  // In the capture phase the handler sees a key before the text widget acts on it, so the key is
  // on record when the edit signals arrive.
  gtk_event_controller_set_propagation_phase(f.keys, GTK_PHASE_CAPTURE);
  g_signal_connect(f.keys, "key-pressed", G_CALLBACK(on_text_key_pressed), &f);
  // The widget takes over ownership of the controller; f.keys only points to it.
  gtk_widget_add_controller(f.text, f.keys);
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    g_signal_connect(buffer, "insert-text",
                     G_CALLBACK(+[](GtkTextBuffer* b, GtkTextIter* at, const char* text, int len, gpointer data) {
                       on_inserted(*static_cast<TextFieldState*>(data), b, text, len, [&](const std::string& kept) {
                         // Inserting through the iterator GTK passed in leaves it valid, just
                         // after the kept text, as the code that raised the signal expects.
                         gtk_text_buffer_insert(b, at, kept.c_str(), static_cast<int>(kept.size()));
                       });
                     }),
                     &f);
    g_signal_connect_swapped(buffer, "delete-range", G_CALLBACK(+[](TextFieldState* state, GtkTextIter* a, GtkTextIter* b) {
                               if (!gtk_text_iter_equal(a, b)) on_deleted(*state);
                             }),
                             &f);
    g_signal_connect_swapped(buffer, "changed", G_CALLBACK(+[](TextFieldState* state) { on_changed(*state); }), &f);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(+[](GtkTextBuffer* b, GtkTextIter*, GtkTextMark* mark, gpointer data) {
                       // The signal reports every mark of the buffer; only the two that bound the
                       // selection matter.
                       if (mark == gtk_text_buffer_get_insert(b) || mark == gtk_text_buffer_get_selection_bound(b)) {
                         report_selection(*static_cast<TextFieldState*>(data));
                       }
                     }),
                     &f);
    // Typing shifts the caret along with the text without setting its mark, so "mark-set" alone
    // would miss that move.
    g_signal_connect_swapped(buffer, "notify::cursor-position",
                             G_CALLBACK(+[](TextFieldState* state) { report_selection(*state); }), &f);
  } else {
    g_signal_connect(f.text, "insert-text",
                     G_CALLBACK(+[](GtkEditable* e, const char* text, int len, int* position, gpointer data) {
                       on_inserted(*static_cast<TextFieldState*>(data), e, text, len, [&](const std::string& kept) {
                         // The same position pointer is handed on, so it moves past the kept text
                         // and the caller places the caret correctly.
                         gtk_editable_insert_text(e, kept.c_str(), static_cast<int>(kept.size()), position);
                       });
                     }),
                     &f);
    g_signal_connect_swapped(f.text, "delete-text", G_CALLBACK(+[](TextFieldState* state, int start, int end) {
                               if (start != end) on_deleted(*state);
                             }),
                             &f);
    g_signal_connect_swapped(f.text, "changed", G_CALLBACK(+[](TextFieldState* state) { on_changed(*state); }), &f);
    g_signal_connect_swapped(f.text, "activate", G_CALLBACK(+[](TextFieldState* state) { submit_editing(*state); }), &f);
    // Extending a selection may change only one of its ends, so both properties are watched.
    for (const char* property : {"notify::cursor-position", "notify::selection-bound"}) {
      g_signal_connect_swapped(f.text, property, G_CALLBACK(+[](TextFieldState* state) { report_selection(*state); }), &f);
    }
  }
}

namespace {

// The composition ended: report it and apply a text the framework set
// meanwhile, from an idle callback.
void update_composing(TextFieldState& f) {
  // Called when the preedit empties and when the focus leaves; whichever comes second finds no
  // composition and does nothing.
  if (!f.preedit) return;
  f.preedit.reset();
  gtk_widget_remove_css_class(f.text, "vyx-composing");
  update_placeholder(f);
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!strong) return;
  // The idle gives text committed right after the preedit clears time to arrive. The box holds a
  // shared pointer, which keeps the state alive until then.
  idle_boxed(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto& state = *unbox<std::shared_ptr<TextFieldState>>(data);
        if (!state.view || state.preedit) return G_SOURCE_REMOVE;  // a new composition began
        // The final text goes out before the end of the composition is announced.
        text_input_changed(state);
        emit_field_event(state, kCompositionChangeEvent,
                         vyx::Value(vyx::ValueObject{{"composing", vyx::Value(false)}, {"text", vyx::Value("")}}));
        // Emptied before it is applied, so a held-back text is used once. Its count is passed
        // along, and text the user has since outdated is still turned down.
        if (auto pending = std::exchange(state.pending, std::nullopt)) {
          set_text_field_text(state.view, pending->first, pending->second);
        }
        return G_SOURCE_REMOVE;
      },
      std::move(strong));
}

void on_preedit_changed(GtkWidget*, const char* preedit, gpointer data) {
  auto& f = *static_cast<TextFieldState*>(data);
  // GTK signals the end of a composition with an empty preedit.
  if (!preedit || !*preedit) return update_composing(f);
  // An unchanged preedit is not reported again.
  if (f.preedit == preedit) return;
  f.preedit = preedit;
  gtk_widget_add_css_class(f.text, "vyx-composing");
  update_placeholder(f);
  emit_field_event(f, kCompositionChangeEvent,
                   vyx::Value(vyx::ValueObject{{"composing", vyx::Value(true)}, {"text", vyx::Value(preedit)}}));
}

}  // namespace
}  // namespace vyx::host::text_field_internal
