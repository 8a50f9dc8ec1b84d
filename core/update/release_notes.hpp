#pragma once
// Release notes, written in Markdown, turned into the plain text the update
// window shows. Forgiving: it never fails; it drops what a text view cannot
// show (HTML, images, footnote references, table rules, code fences), keeps
// the inline markers the notes view styles, and caps the length.

#include <string>
#include <string_view>

namespace corvanta::update {

inline constexpr size_t kMaxNotesCharacters = 4000;

std::string render_release_notes(std::string_view notes);

// One piece of text without HTML tags, with images as their alt text and
// without footnote references.
std::string render_notes_inline(std::string_view text);

// Drops every "<" + letter, "!" or "/" ... ">" span; other "<" stay.
std::string strip_html_tags(std::string_view text);

// The text as a text view takes it: valid UTF-8 (an ill-formed sequence
// becomes U+FFFD) without NUL or other control characters; tab and line feed
// stay, and a carriage return only where it ends a line.
std::string displayable_notes_text(std::string_view text);

}  // namespace corvanta::update
