#pragma once
// The rendered release notes as styled runs for the update window's notes
// view: the inline markers the renderer kept ("**", "~~", "`", "*", "_",
// "[label](url)" and list items) become styles, the markers themselves go.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta::update {

namespace notes_style {
struct Plain {
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Bold {
  friend bool operator==(const Bold&, const Bold&) = default;
};
struct Italic {
  friend bool operator==(const Italic&, const Italic&) = default;
};
struct Strike {
  friend bool operator==(const Strike&, const Strike&) = default;
};
struct Code {
  friend bool operator==(const Code&, const Code&) = default;
};
struct Link {
  std::string url;
  friend bool operator==(const Link&, const Link&) = default;
};
}  // namespace notes_style

using NotesStyle = std::variant<notes_style::Plain, notes_style::Bold, notes_style::Italic, notes_style::Strike,
                                notes_style::Code, notes_style::Link>;

// Never empty; neighbours in a list never share a style.
struct NotesSpan {
  std::string text;
  NotesStyle style;
  friend bool operator==(const NotesSpan&, const NotesSpan&) = default;
};

std::vector<NotesSpan> notes_spans(std::string_view text);

// Empty text adds nothing; text of the last span's style joins that span.
void push_notes_span(std::vector<NotesSpan>& spans, std::string_view text, const NotesStyle& style);

// "http:" or "https:" in any letter case: the only links the notes open.
bool is_web_link(std::string_view text);

}  // namespace corvanta::update
