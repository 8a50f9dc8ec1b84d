/*
 * Turns the props of a text field into values GTK accepts: a CSS style sheet, an alignment
 * fraction, an input purpose and input hints. The functions read only their arguments and the font
 * lookups, and touch no widget. text_field_css does the largest part: it settles the colours with
 * their fallbacks, takes the font declarations from font_css, and lets fill place the pieces into
 * CSS templates, so the order of the arguments must match the order of the "{}" marks.
 */
#include "host/text_field/text_field_css.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "host/text/fonts.hpp"
#include "vyx/style/style.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {
namespace {

// "{}" replaced by the arguments in order.
std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  // One pass over the pattern: inserted text is not scanned again, and a "{}" left after the
  // arguments run out is copied as it stands. Only the two braces side by side count, so the
  // braces of a CSS rule pass through.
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

// Strips blanks and quotes from both ends in whatever order they come, without pairing the quotes;
// a piece made only of these ends up empty.
std::string_view trim_css(std::string_view s) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string css_color(uint32_t rgba) {
  // Each byte is scaled to 0..1: an alpha of 0x80 gives 128 / 255, about 0.502.
  GdkRGBA color{static_cast<float>((rgba >> 24) & 0xff) / 255.0f, static_cast<float>((rgba >> 16) & 0xff) / 255.0f,
                static_cast<float>((rgba >> 8) & 0xff) / 255.0f, static_cast<float>(rgba & 0xff) / 255.0f};
  // GDK returns memory the caller must free; the return copies it into a string before the owner
  // goes out of scope.
  corvanta::glib::CharPtr text(gdk_rgba_to_string(&color));
  return text.get();
}

std::string css_number(float value) {
  char buf[64];
  // to_chars ignores the locale, so the decimal sign is a point, as CSS needs. The largest float
  // takes 39 digits here, well within the buffer.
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
      // The test for the last comma comes after the piece is handled, so the final family is not
      // lost. " 'Sans' , ,\"Serif\"" gives three pieces, of which the blank middle one is dropped.
      while (true) {
        size_t comma = rest.find(',');
        std::string_view piece = trim_css(rest.substr(0, comma));
        if (!piece.empty()) {
          if (auto token = css_font_family_token(piece)) list += (list.empty() ? "" : ", ") + *token;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // With no usable family the declaration is left out whole, since an empty one would be
      // invalid CSS.
      if (!list.empty()) out = "font-family: " + list + "; ";
    }
  }
  return out + fill("font-size: {}px; font-weight: {}; font-style: {}; letter-spacing: {}px;",
                    {css_number(style.font_size), std::to_string(style.weight), style.italic ? "italic" : "normal",
                     css_number(style.letter_spacing)});
}

std::string text_field_css(const TextFieldProps& props) {
  const std::string text = css_color(props.text_color);
  // Hiding the caret wins over a caret colour; without either, the caret takes the text colour.
  const std::string caret =
      props.caret_hidden ? "transparent" : (props.caret_color ? css_color(*props.caret_color) : text);
  const std::string placeholder =
      props.placeholder_color ? css_color(*props.placeholder_color) : "alpha(" + text + ", 0.5)";
  const std::string selection = props.selection_color ? css_color(*props.selection_color) : "#007aff";
  // The caret colour is passed twice, for the primary and the secondary caret. The vyx-composing
  // rules hide the caret while that class is on the widget.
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

// 0 is the left edge and 1 the right. Only alignment 0 follows the writing direction; values
// without a case go left, even in a right-to-left field.
float text_field_alignment(const TextFieldProps& props) {
  switch (props.text_align) {
    case 0: return props.rtl ? 1.0f : 0.0f;
    case 2: return 0.5f;
    case 3: return 1.0f;
    default: return 0.0f;
  }
}

GtkInputPurpose text_field_purpose(const TextFieldProps& props) {
  // Secrecy is decided before the table is read, so a secure field of kind 5 is a password field
  // and not an email one.
  if (props.secure) return props.keyboard_kind == 1 ? GTK_INPUT_PURPOSE_PIN : GTK_INPUT_PURPOSE_PASSWORD;
  static constexpr GtkInputPurpose kByKind[] = {
      GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_PURPOSE_DIGITS, GTK_INPUT_PURPOSE_NUMBER, GTK_INPUT_PURPOSE_NUMBER,
      GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_PURPOSE_EMAIL,  GTK_INPUT_PURPOSE_PHONE,  GTK_INPUT_PURPOSE_URL};
  // The bound keeps the index inside the eight entries; higher kinds accept free text.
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
