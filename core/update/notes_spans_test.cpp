/*
 * Pins down how inline notes markup is cut into styled spans, how neighbouring spans join, and
 * which link targets count as web links. One table runs through notes_spans and compares the whole
 * list, so text, style, order and joining are checked together. The push test builds a list by
 * hand, which checks the joining rule without the parser.
 */
#include "core/update/notes_spans.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

using NotesSpanList = std::vector<NotesSpan>;

// These builders take the text by value and move it into the span, so table rows can pass literals
// directly.
NotesSpan span_plain(std::string text) { return {std::move(text), notes_style::Plain{}}; }
NotesSpan span_bold(std::string text) { return {std::move(text), notes_style::Bold{}}; }
NotesSpan span_italic(std::string text) { return {std::move(text), notes_style::Italic{}}; }
NotesSpan span_strike(std::string text) { return {std::move(text), notes_style::Strike{}}; }
NotesSpan span_code(std::string text) { return {std::move(text), notes_style::Code{}}; }
NotesSpan span_link(std::string text, std::string url) { return {std::move(text), notes_style::Link{std::move(url)}}; }

// Expected lists show the state after joining: the lone marker in "a ** b" vanishes and leaves one
// plain span with both spaces, not two spans.
TEST(NotesSpans, MarkersBecomeStyles) {
  struct Case {
    std::string_view text;
    // An empty list means that no span is expected, as for "****", rather than one span with empty
    // text.
    NotesSpanList spans;
  } cases[] = {
      {"", {}},
      {"- Fixes **the crash** on start", {span_plain("• Fixes "), span_bold("the crash"), span_plain(" on start")}},
      {"   * indented item", {span_plain("• indented item")}},
      {"\u3000+ wide blank", {span_plain("• wide blank")}},
      {"\u2022 already a bullet", {span_plain("• already a bullet")}},
      {"   indented text", {span_plain("   indented text")}},
      {"-not a bullet", {span_plain("-not a bullet")}},
      {"a ** b", {span_plain("a  b")}},
      {"a * b", {span_plain("a * b")}},
      {"****", {}},
      {"x ~~~~ y", {span_plain("x  y")}},
      {"~~old~~ and ~ single", {span_strike("old"), span_plain(" and ~ single")}},
      {"run `make check` now", {span_plain("run "), span_code("make check"), span_plain(" now")}},
      {"``", {span_plain("``")}},
      {"an *emphasis* and _this_", {span_plain("an "), span_italic("emphasis"), span_plain(" and "), span_italic("this")}},
      {"snake_case_name stays", {span_plain("snake_case_name stays")}},
      {"é_x_ and 3_y_", {span_plain("é_x_ and 3_y_")}},
      {"(_x_)", {span_plain("("), span_italic("x"), span_plain(")")}},
      {"**bold**_after_", {span_bold("bold"), span_italic("after")}},
      {"see [the guide](https://corvanta.test/guide).",
       {span_plain("see "), span_link("the guide", "https://corvanta.test/guide"), span_plain(".")}},
      {"[upper](HTTPS://corvanta.test)", {span_link("upper", "HTTPS://corvanta.test")}},
      {"[ftp](ftp://corvanta.test/file) here", {span_plain("ftp here")}},
      {"[a](https://x.test/1)[b](https://x.test/1)", {span_link("ab", "https://x.test/1")}},
      {"[a](https://x.test/1)[b](https://x.test/2)", {span_link("a", "https://x.test/1"), span_link("b", "https://x.test/2")}},
      {"[unclosed](https://x.test", {span_plain("[unclosed](https://x.test")}},
      {"[no link] here", {span_plain("[no link] here")}},
      {"one\r\ntwo\n", {span_plain("one\ntwo")}},
      {"one\n\n- two", {span_plain("one\n\n• two")}},
      {"cr\ralone", {span_plain("cr\ralone")}},
  };
  // The input is streamed into the message because the rows share one loop; EXPECT lets the later
  // rows run after a failure.
  for (const Case& c : cases) EXPECT_EQ(notes_spans(c.text), c.spans) << c.text;
}

TEST(NotesSpans, PushJoinsOnlyEqualStyles) {
  NotesSpanList spans;
  // The list is still empty, so there is no neighbour to join and the check below shows that the
  // text was dropped.
  push_notes_span(spans, "", notes_style::Bold{});
  EXPECT_TRUE(spans.empty());
  push_notes_span(spans, "a", notes_style::Link{"https://x.test/1"});
  push_notes_span(spans, "b", notes_style::Link{"https://x.test/1"});
  // The same kind of style with another URL must start a new span, since the URL is part of the
  // style's equality.
  push_notes_span(spans, "c", notes_style::Link{"https://x.test/2"});
  push_notes_span(spans, "d", notes_style::Plain{});
  push_notes_span(spans, "e", notes_style::Plain{});
  // Five pushes with text leave three spans: "a" and "b" share a URL, "c" has its own, "d" and "e"
  // are both plain.
  EXPECT_EQ(spans, (NotesSpanList{span_link("ab", "https://x.test/1"), span_link("c", "https://x.test/2"), span_plain("de")}));
}

TEST(NotesSpans, OnlyHttpAndHttpsAreWebLinks) {
  struct Case {
    std::string_view text;
    bool web;
  } cases[] = {
      {"http://a", true}, {"HTTPS://a", true}, {"hTtP:", true}, {"https", false},
      {"ftp://a", false}, {"javascript:alert(1)", false}, {"file:///etc", false}, {"", false},
      {" https://a", false}, {"httpss://a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_web_link(c.text), c.web) << c.text;
}

}  // namespace
}  // namespace corvanta::update
