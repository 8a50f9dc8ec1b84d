#pragma once
// What a text field's props make of its GTK settings and style sheet.

#include <gtk/gtk.h>

#include <string>

#include "vyx/protocol/text.hpp"
#include "vyx/protocol/text_field.hpp"

namespace vyx::host {

// A colour (red in the highest byte, alpha in the lowest) as CSS text.
std::string css_color(uint32_t rgba);
// The shortest decimal that reads back to the same value, never in exponent
// notation.
std::string css_number(float value);
// The style's family list, size, weight, slant and letter spacing as CSS
// declarations.
std::string font_css(const TextStyleRun& style);
// The field's style sheet: colours, caret, font, placeholder, selection.
std::string text_field_css(const TextFieldProps& props);

float text_field_alignment(const TextFieldProps& props);
GtkInputPurpose text_field_purpose(const TextFieldProps& props);
GtkInputHints text_field_hints(const TextFieldProps& props);

}  // namespace vyx::host
