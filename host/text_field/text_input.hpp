#pragma once
// Text-input views as native GTK text fields inside their views: creation,
// props, layout and the applier's operations. GTK thread only.

#include <gtk/gtk.h>

#include <string>

#include "host/text_field/text_field_css.hpp"
#include "host/view/view_state.hpp"
#include "vyx/protocol/text_field.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

// Builds the field's state and widgets when a text-input view is created.
void create_text_field(VyxView* view);
// Applies the props; `surface` is where the field reports to.
void apply_text_field_props(Surface* surface, VyxView* view, const TextFieldProps& props);
// Replaces the text unless `count` is below the field's own count; held back
// while a composition shows and applied when it ends.
void set_text_field_text(VyxView* view, const std::string& text, uint32_t count);
void focus_text_field(VyxView* view);
void blur_text_field(VyxView* view);
// Takes the focus from a text widget of the surface that holds it.
void blur_focused_text(Surface& surface);
// Start and end in UTF-16 code units.
void set_text_field_selection(VyxView* view, uint32_t start, uint32_t end);
void scroll_text_field_to(VyxView* view, float y);
// Replaces the view's layout frame for the field.
void set_text_field_frame(VyxView* view, const Rect& frame);
// Loads the view's animated text colour, or nothing without one, into the
// field's own colour rule; run after the layout pass changed the view.
void text_color_css(VyxView* view);
// Input accessory views have no place on this desktop: logged only.
void log_input_accessory(VyxView* child);
// The field's text widget (GtkText or GtkTextView), or null.
GtkWidget* text_field_widget(VyxView* view);
// What stands for the field in the accessibility tree, with its value: the
// text box around a single-line text, else the text widget; null without a field.
GtkWidget* text_field_accessible(VyxView* view);
// The field's current text and its count of the user's changes.
std::string text_field_text(VyxView* view);
uint32_t text_field_count(VyxView* view);

}  // namespace vyx::host
