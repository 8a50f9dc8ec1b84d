/*
 * Backs a text field view with GTK widgets: a text view in a scroller, a boxed single-line text or
 * a bare secret one, plus a label as placeholder. create_text_field hangs a shared state on the
 * view, and later calls fetch it through field_of and leave a view without one alone. Applying
 * props first rebuilds the widgets if their shape no longer fits, then sets behaviour and CSS,
 * stores the props, and ends by measuring, which reads them. Text from the host goes through
 * replace_field_text, which marks the change as programmatic, and waits in `pending` while the
 * input method is composing.
 */
#include "host/text_input.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/accessibility.hpp"
#include "host/gtk_compat.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/text_box.hpp"
#include "host/text/fonts.hpp"
#include "host/text_input_state.hpp"
#include "host/view_registry.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {
namespace text_field_internal {

// Hands out shared ownership, so a caller's copy keeps the state alive even if the view drops it
// meanwhile. A null view, or one without a text field, gives null.
std::shared_ptr<TextFieldState> field_of(VyxView* view) {
  return view ? view_state(view)->text_input : nullptr;
}

// Drops the event without a word once either the surface or the view is gone, since the state can
// outlive both.
void emit_field_event(TextFieldState& f, uint32_t kind, vyx::Value value) {
  auto surface = f.surface.lock();
  if (!surface || !f.view) return;
  uint32_t node = 0;
  {
    // The block ends `state` before the event goes out; just the copied node id is carried across
    // the call.
    auto state = view_state(f.view);
    if (kind != kChangeTextEvent && !state->event_mask.has(kind)) return;
    node = state->node_id;
  }
  emit_view_event(*surface, node, kind, std::move(value));
}

std::string current_text(const TextFieldState& f) {
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK returns a newly allocated string here, which the smart pointer frees; TRUE includes
    // invisible text as well.
    corvanta::glib::CharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, TRUE));
    return text.get();
  }
  // This string belongs to the widget and may change with the next edit, so the return value is a
  // copy of it.
  return gtk_editable_get_text(GTK_EDITABLE(f.text));
}

// Text being composed is not yet in the buffer, so the length is still zero then; the preedit
// check keeps the placeholder from showing through it.
void update_placeholder(TextFieldState& f) {
  bool empty = GTK_IS_TEXT_VIEW(f.text)
                   ? gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text))) == 0
                   : gtk_text_get_text_length(GTK_TEXT(f.text)) == 0;
  gtk_widget_set_visible(f.placeholder, !f.props.placeholder.empty() && empty && !f.preedit);
}

// The caret stays where it was while the new text still reaches it, else it
// goes to the new end; a selection collapses there.
void replace_field_text(TextFieldState& f, const std::string& text) {
  // GTK counts caret offsets in characters, not bytes: "é" is two bytes in UTF-8 but one step for
  // the caret. The old length must be read before the text is replaced.
  const long old_length = g_utf8_strlen(current_text(f).c_str(), -1);
  const long new_length = g_utf8_strlen(text.c_str(), -1);
  // GTK emits its change signals from inside the calls that set the text, so the flag has to be up
  // before them and come down after the caret is placed.
  f.programmatic = true;
  if (GTK_IS_TEXT_VIEW(f.text)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.text));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
    // Kept as a number because replacing the text moves the insert mark and invalidates the
    // iterator.
    const long caret = gtk_text_iter_get_offset(&at);
    gtk_text_buffer_set_text(buffer, text.c_str(), -1);
    // With "hello" and the caret at 2, "help" keeps it at 2. A caret at the old end, 5, fails the
    // first test and follows the end: "hello world" puts it at 11.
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
  // Both calls read the field, so they come after the text and caret are final.
  update_placeholder(f);
  report_selection(f);
}

}  // namespace text_field_internal

namespace {

using namespace text_field_internal;

// The override slot that animates a view's text colour.
constexpr int kAnimatedTextColorIndex = 19;

void add_providers(TextFieldState& f) {
  for (GtkWidget* w : {f.text, f.scroller}) {
    if (!w) continue;
    // A provider added to a style context reaches that widget alone and not its children, so the
    // scroller and the text inside it each need both providers.
    GtkStyleContext* context = gtk_widget_get_style_context(w);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(f.rules.get()), 601);
    // The higher priority lets the animated colour win over the colour in the field's rules.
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
    // Pango copies the description, so it can be freed right after.
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
  }
  return layout;
}

int layout_height(PangoLayout* layout) {
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  // Pango measures in fractions of a pixel: a height of 20000 units at 1024 to the pixel is 19.53,
  // which rounds to 20.
  return static_cast<int>(std::lround(height / double(PANGO_SCALE)));
}

// A wrapping label's height depends on its width, so multi-line callers pass one; -1 asks for the
// height with no width given.
int minimum_height(GtkWidget* widget, int for_width) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, for_width, &minimum, &natural, nullptr, nullptr);
  return minimum;
}

// Where the placeholder's first baseline meets the text's: the distance to
// move the placeholder down.
int placeholder_offset(const TextFieldState& f, float width) {
  const TextStyleRun& style = f.props.text_style;
  // A fixed sample gives a baseline to measure even when the field is empty.
  auto text = field_layout(f.text, "Ag", &style);
  auto placeholder = field_layout(f.placeholder, f.props.placeholder.c_str(), &style);
  pango_layout_set_width(placeholder.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(placeholder.get(), PANGO_WRAP_WORD_CHAR);
  // The placeholder gets its line height as a Pango attribute, while the text view gets it as
  // pixels above and below its lines. That difference is what the offset evens out.
  if (style.line_height > 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the attribute and the layout keeps its own reference to the list, so the
    // list alone is released here.
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(style.line_height * PANGO_SCALE)));
    pango_layout_set_attributes(placeholder.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  // With 4 pixels above the line, a text baseline at 15 and a placeholder baseline at 17, the
  // label moves down by 2.
  const double offset = gtk_text_view_get_pixels_above_lines(GTK_TEXT_VIEW(f.text)) +
                        pango_layout_get_baseline(text.get()) / double(PANGO_SCALE) -
                        pango_layout_get_baseline(placeholder.get()) / double(PANGO_SCALE);
  return static_cast<int>(std::round(offset));
}

// Places the placeholder and the text inside the view, from the frame override if one was set,
// else over the view's whole frame. It reads f.props, so new props must be stored before it runs.
void measure_text_field(TextFieldState& f) {
  const Rect frame = view_state(f.view)->frame;
  const Rect at = f.frame_override.value_or(Rect{0, 0, frame.width, frame.height});
  // An empty frame leaves the widgets where they were, or unattached if they have not been placed
  // yet.
  if (!(at.width > 0 && at.height > 0)) return;
  if (f.scroller) {
    if (gtk_widget_get_height(f.scroller) != at.height) {
      // GTK clamps the offset to the new size only when it is set.
      GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(f.scroller));
      gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj));
    }
    // Rounding the width down avoids measuring the label wider than its space, which could miss a
    // wrapped line.
    const int placeholder_height = std::max(minimum_height(f.placeholder, std::max(0, int(std::floor(at.width)))), 0);
    attach_child_widget(f.view, f.placeholder,
                        Rect{at.x, at.y + float(placeholder_offset(f, at.width)), at.width,
                             std::max(at.height, float(placeholder_height))});
    Rect outer = at;
    // The low byte of the colour is its alpha, so 0xFF000000 is a fully transparent red. Such a
    // field takes no pointer input, and clicks go to what lies beneath.
    const bool invisible = f.props.caret_hidden && (f.props.text_color & 0xff) == 0;
    gtk_widget_set_can_target(f.scroller, !invisible);
    if (invisible) {
      // An invisible field still needs room for the input method to place
      // its caret and window.
      GtkTextView* tv = GTK_TEXT_VIEW(f.text);
      const float line = float(layout_height(field_layout(f.text, "Ag", nullptr).get()) +
                               gtk_text_view_get_pixels_above_lines(tv) + gtk_text_view_get_pixels_below_lines(tv));
      // With a line of 20 pixels, a 1 by 1 frame grows to 40 by 22; a larger frame keeps its size.
      outer.width = std::max(at.width, 2 * line);
      outer.height = std::max(at.height, line + 2);
    }
    attach_child_widget(f.view, f.scroller, outer);
    return;
  }
  // GTK widgets should not be given less than their minimum height, so a low frame is exceeded
  // evenly on both sides: a 20 pixel frame around a 30 pixel text starts 5 pixels higher.
  const float height = std::max({at.height, float(minimum_height(f.text, -1)), float(minimum_height(f.placeholder, -1))});
  const Rect line{at.x, at.y + (at.height - height) * 0.5f, at.width, height};
  attach_child_widget(f.view, f.placeholder, line);
  attach_child_widget(f.view, f.outer(), line);
}

// A single-line field without the focus shows the start of its text. GTK
// scrolls a text to keep its caret in view, and the caret of a text set
// from outside goes to its end: an overflowing field would show its end,
// its first glyph cut at the field's edge. The caret goes back to the
// start only when the text overflows, and the focus puts it where the
// user clicks or selects.
void show_field_start(TextFieldState& f) {
  // Moving the caret would disturb a composition or a user at work in the field, so both cases are
  // left alone.
  if (!GTK_IS_TEXT(f.text) || f.preedit || gtk_widget_has_focus(f.text)) return;
  // Before its first allocation every text overflows a field of no width.
  if (gtk_widget_get_width(f.text) <= 0 || gtk_widget_get_direction(f.text) == GTK_TEXT_DIR_RTL) return;
  int offset = 0;
  g_object_get(f.text, "scroll-offset", &offset, nullptr);
  // Selecting the empty range at 0 moves the caret there, and GTK scrolls back to it. That changes
  // scroll-offset and calls this function again, which then finds 0 and stops.
  if (offset > 0) gtk_editable_select_region(GTK_EDITABLE(f.text), 0, 0);
}

// The scroll offset tells of text that has come to overflow, and has-focus of the user leaving the
// field. The handlers carry the raw state pointer, which disconnect_widgets uses to find and
// remove them.
void watch_field_start(TextFieldState& f) {
  if (!GTK_IS_TEXT(f.text)) return;
  for (const char* property : {"notify::scroll-offset", "notify::has-focus"}) {
    g_signal_connect_swapped(f.text, property, G_CALLBACK(+[](TextFieldState* state) { show_field_start(*state); }),
                             &f);
  }
}

// What a field's widgets are: a text view in a scroller, or a single-line
// text in its accessible text box, or, for a secret, a bare single-line text.
enum class FieldShape : uint8_t { Lines, Line, SecretLine };

FieldShape shape_for(const TextFieldProps& props) {
  if (props.multiline) return FieldShape::Lines;
  return props.secure ? FieldShape::SecretLine : FieldShape::Line;
}

// Reads the shape from the widgets themselves, so there is no separate record to keep in step. It
// relies on `box` being null whenever the text is a secret.
FieldShape shape_of(const TextFieldState& f) {
  if (GTK_IS_TEXT_VIEW(f.text)) return FieldShape::Lines;
  return f.box ? FieldShape::Line : FieldShape::SecretLine;
}

// Expects the text, scroller and box pointers to be null, as it overwrites them without releasing
// anything. Sinking the floating references makes the state an owner, so the widgets survive being
// taken out of their parent.
void build_widgets(TextFieldState& f, FieldShape shape) {
  if (shape == FieldShape::Lines) {
    f.text = GTK_WIDGET(g_object_ref_sink(gtk_text_view_new()));
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(f.text), GTK_WRAP_WORD_CHAR);
    // Tab moves the focus on instead of typing a tab character.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(f.text), FALSE);
    f.scroller = GTK_WIDGET(g_object_ref_sink(gtk_scrolled_window_new()));
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(f.scroller), FALSE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(f.scroller), f.text);
  } else if (shape == FieldShape::SecretLine) {
    // GTK would hand a secret's text to the accessibility bus as typed: the
    // text itself is the text box, which GTK gives no text interface.
    f.text = GTK_WIDGET(
        g_object_ref_sink(g_object_new(GTK_TYPE_TEXT, "accessible-role", GTK_ACCESSIBLE_ROLE_TEXT_BOX, nullptr)));
    gtk_text_set_invisible_char(GTK_TEXT(f.text), 0x2022);
  } else {
    f.text = GTK_WIDGET(g_object_ref_sink(gtk_text_new()));
    gtk_text_set_invisible_char(GTK_TEXT(f.text), 0x2022);
    f.box = GTK_WIDGET(g_object_ref_sink(text_box_new(f.text)));
  }
  // The styles and signals attach to f.text, so they come after the widgets exist, and must be set
  // up again for each rebuilt set.
  add_providers(f);
  connect_text_field_signals(f);
  watch_field_start(f);
}

void grab_field_focus(TextFieldState& f) {
  if (GTK_IS_TEXT(f.text)) {
    // A plain focus grab on a GtkText selects its whole content, and the next key would replace
    // it.
    gtk_text_grab_focus_without_selecting(GTK_TEXT(f.text));
  } else {
    gtk_widget_grab_focus(f.text);
  }
}

// Grabs the focus once the text widget maps.
void watch_autofocus(TextFieldState& f) {
  f.autofocus_handler = g_signal_connect(f.text, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                                           auto& state = *static_cast<TextFieldState*>(data);
                                           // Runs once. Zeroing the id as the handler goes lets a
                                           // rebuild tell from a nonzero id that autofocus is
                                           // still waiting.
                                           g_signal_handler_disconnect(w, std::exchange(state.autofocus_handler, 0));
                                           grab_field_focus(state);
                                         }),
                                         &f);
}

}  // namespace

void create_text_field(VyxView* view) {
  auto f = std::make_shared<TextFieldState>();
  f->view = view;
  // GTK clears the state's pointer when the view dies. The registered address lies inside the
  // heap-allocated state, so it stays valid when the shared pointer is moved into the view below.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&f->view));
  // The text box says its placeholder itself.
  f->placeholder = GTK_WIDGET(
      g_object_ref_sink(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_NONE, nullptr)));
  // Clicks pass through the label to the text.
  gtk_widget_set_can_target(f->placeholder, FALSE);
  gtk_widget_set_visible(f->placeholder, FALSE);
  gtk_widget_add_css_class(f->placeholder, "vyx-placeholder");
  // The label gets the rules but not the animated colour, so animating the text leaves the
  // placeholder as styled.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_add_provider(gtk_widget_get_style_context(f->placeholder), GTK_STYLE_PROVIDER(f->rules.get()),
                                 601);
  G_GNUC_END_IGNORE_DEPRECATIONS
  build_widgets(*f, FieldShape::Line);
  view_state_mut(view)->text_input = std::move(f);
}

void apply_text_field_props(Surface* surface, VyxView* view, const TextFieldProps& props) {
  auto f = field_of(view);
  if (!f) return;
  // A null surface keeps the one already known.
  if (surface) f->surface = surface->weak_from_this();
  if (shape_for(props) != shape_of(*f)) {
    std::string text = current_text(*f);
    // Taking the widget out of its parent loses the focus, so it is noted first and given back
    // after the rebuild.
    GtkRoot* root = gtk_widget_get_root(f->text);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    bool focused = focus && (focus == f->text || gtk_widget_is_ancestor(focus, f->text));
    if (gtk_widget_get_parent(f->outer())) unparent_view(view, f->outer());
    // The handlers hold a raw pointer to this state, and the old widgets might live on through
    // another reference.
    f->disconnect_widgets();
    // The key controller belongs to the old text widget and goes with it.
    f->keys = nullptr;
    for (GtkWidget** w : {&f->scroller, &f->box, &f->text}) {
      if (*w) g_object_unref(*w);
      *w = nullptr;
    }
    // disconnect_widgets has already removed the handler itself; what remains is whether the field
    // was still waiting to map, so that the new widget can wait in its place.
    const bool autofocus_pending = std::exchange(f->autofocus_handler, 0) != 0;
    build_widgets(*f, shape_for(props));
    if (autofocus_pending) watch_autofocus(*f);
    replace_field_text(*f, text);
    // Attaches the new widgets, which need a place in the window before they can take the focus.
    // It still uses the old props; the call at the end measures with the new ones.
    measure_text_field(*f);
    if (focused) grab_field_focus(*f);
    // The new text widget learns the view's label and states afresh.
    view_state_mut(view)->accessibility.reset();
    refresh_accessibility(view);
  }
  const float align = text_field_alignment(props);
  const GtkTextDirection direction = props.rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  if (GTK_IS_TEXT_VIEW(f->text)) {
    GtkTextView* tv = GTK_TEXT_VIEW(f->text);
    // EXTERNAL shows no scrollbar but, unlike NEVER, does not stretch the scroller to its content,
    // so scroll_text_field_to still has a range to move in.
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
    // A line height of 24 over a font height of 19 leaves 5: 2 above, 3 below, and all 5 between
    // the wrapped lines of one paragraph, where the other two do not apply. A line height below
    // the font's gives no gap.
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
  GtkAccessible* accessible = GTK_ACCESSIBLE(f->box ? f->box : f->text);
  if (props.placeholder.empty()) {
    // Without the reset a screen reader would go on hearing the earlier placeholder.
    gtk_accessible_reset_property(accessible, GTK_ACCESSIBLE_PROPERTY_PLACEHOLDER);
  } else {
    gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_PLACEHOLDER, props.placeholder.c_str(), -1);
  }
  // The text widget marks itself read-only, but a screen reader asks the box.
  gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_READ_ONLY, !props.editable, -1);
  gtk_label_set_xalign(label, align);
  gtk_widget_set_direction(f->placeholder, direction);
  gtk_label_set_yalign(label, props.multiline ? 0.0f : 0.5f);
  gtk_label_set_wrap(label, props.multiline);
  gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_ellipsize(label, props.multiline ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  std::string css = text_field_css(props);
  // Loading CSS makes GTK parse it and restyle the widgets, so unchanged rules are skipped.
  if (css != f->loaded_css) {
    compat::load_css(f->rules.get(), css);
    f->loaded_css = std::move(css);
  }
  // The steps below read the stored props and not the argument, so this must come before them.
  f->props = props;
  report_scroll_metrics(*f);
  update_placeholder(*f);
  // Autofocus counts on the first application alone; turning it on later does not take the focus.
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
  // Comes last because the fonts, line spacing and placeholder text set above all change the
  // measured heights.
  measure_text_field(*f);
}

void set_text_field_text(VyxView* view, const std::string& text, uint32_t count) {
  auto f = field_of(view);
  // A count below the field's own marks a text as out of date: at 7, one sent with 6 is dropped
  // and one with 7 is taken. An equal text returns early, which leaves the caret and selection
  // untouched.
  if (!f || count < f->count || current_text(*f) == text) return;
  if (f->preedit) {
    // Replacing the text now would break into the composition. A later call overwrites the one
    // held here, so the newest text wins.
    f->pending = {text, count};
    return;
  }
  replace_field_text(*f, text);
}

void focus_text_field(VyxView* view) {
  if (auto f = field_of(view)) grab_field_focus(*f);
}

void blur_text_field(VyxView* view) {
  auto f = field_of(view);
  if (!f) return;
  GtkRoot* root = gtk_widget_get_root(f->text);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  // The focus is cleared only if it lies in this field; otherwise blurring one field would take it
  // from another.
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
    // Characters above U+FFFF take two UTF-16 units. In "a", an emoji, "b", unit 3 is character 2;
    // unit 2, in the middle of the emoji, also moves on to 2. An offset past the end stops at the
    // text's length.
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
    // The first iterator is where the caret goes, so it ends up at `end` with the selection
    // anchored at `start`.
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
  // The furthest offset is the content's end less one page: 500 of content in a 200 page scrolls
  // to 300 at most. Content shorter than the page would put this below `lower`, which std::clamp
  // does not allow.
  const double upper = std::max(gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj), lower);
  gtk_adjustment_set_value(adj, std::clamp(double{y}, lower, upper));
}

void set_text_field_frame(VyxView* view, const Rect& frame) {
  auto f = field_of(view);
  if (!f) return;
  // From here on the override replaces the view's own frame in every measurement, including those
  // made when props are applied.
  f->frame_override = frame;
  measure_text_field(*f);
  // The caret is reported from an idle callback, after the caller has returned. on_idle holds the
  // state until then and skips the report if the view has gone.
  on_idle(*f, [](TextFieldState& state) {
    report_caret(state);
    report_caret_after_layout(state);
  });
}

void text_color_css(VyxView* view) {
  auto f = field_of(view);
  if (!f) return;
  // Only an animated colour goes here: the props carry the styled one.
  OptionalColor color;
  // With no animated value, or one that is not a colour, `color` stays absent. The empty CSS
  // loaded below then lets the styled colour show again.
  if (const auto& animated = view_state(view)->overrides[kAnimatedTextColorIndex]) {
    if (auto rgba = animated->as_color()) color = OptionalColor{true, *rgba};
  }
  // An animation can call this repeatedly with the same colour, and the check spares GTK a restyle
  // each time.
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

GtkWidget* text_field_accessible(VyxView* view) {
  auto f = field_of(view);
  if (!f) return nullptr;
  // The box answers for a boxed single line, the text widget for the other shapes.
  // apply_text_field_props sets the placeholder and read-only properties on the same choice.
  return f->box ? f->box : f->text;
}

// The pointer is borrowed, and applying props that change the field's shape replaces the widget,
// so ask again instead of keeping it.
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
  // The focus may sit on a widget inside a text, so the walk goes upwards until it meets a text or
  // the surface's root view.
  for (GtkWidget* w = focus; w && w != root_view; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_TEXT(w) || GTK_IS_TEXT_VIEW(w)) {
      // If the focus is outside this surface, the walk runs on towards the window and may meet a
      // text that is not under the root view; that one keeps its focus.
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
