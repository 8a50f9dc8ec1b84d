#include "core/update/notes_spans.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

using Spans = std::vector<NotesSpan>;

NotesSpan plain(std::string text) { return {std::move(text), notes_style::Plain{}}; }
NotesSpan bold(std::string text) { return {std::move(text), notes_style::Bold{}}; }
NotesSpan italic(std::string text) { return {std::move(text), notes_style::Italic{}}; }
NotesSpan strike(std::string text) { return {std::move(text), notes_style::Strike{}}; }
NotesSpan code(std::string text) { return {std::move(text), notes_style::Code{}}; }
NotesSpan link(std::string text, std::string url) { return {std::move(text), notes_style::Link{std::move(url)}}; }

TEST(NotesSpans, MarkersBecomeStyles) {
  struct Case {
    std::string_view text;
    Spans spans;
  } cases[] = {
      {"", {}},
      {"- Fixes **the crash** on start", {plain("• Fixes "), bold("the crash"), plain(" on start")}},
      {"   * indented item", {plain("• indented item")}},
      {"\u3000+ wide blank", {plain("• wide blank")}},
      {"\u2022 already a bullet", {plain("• already a bullet")}},
      {"   indented text", {plain("   indented text")}},
      {"-not a bullet", {plain("-not a bullet")}},
      {"a ** b", {plain("a  b")}},
      {"a * b", {plain("a * b")}},
      {"****", {}},
      {"x ~~~~ y", {plain("x  y")}},
      {"~~old~~ and ~ single", {strike("old"), plain(" and ~ single")}},
      {"run `make check` now", {plain("run "), code("make check"), plain(" now")}},
      {"``", {plain("``")}},
      {"an *emphasis* and _this_", {plain("an "), italic("emphasis"), plain(" and "), italic("this")}},
      {"snake_case_name stays", {plain("snake_case_name stays")}},
      {"é_x_ and 3_y_", {plain("é_x_ and 3_y_")}},
      {"(_x_)", {plain("("), italic("x"), plain(")")}},
      {"**bold**_after_", {bold("bold"), italic("after")}},
      {"see [the guide](https://corvanta.test/guide).",
       {plain("see "), link("the guide", "https://corvanta.test/guide"), plain(".")}},
      {"[upper](HTTPS://corvanta.test)", {link("upper", "HTTPS://corvanta.test")}},
      {"[ftp](ftp://corvanta.test/file) here", {plain("ftp here")}},
      {"[a](https://x.test/1)[b](https://x.test/1)", {link("ab", "https://x.test/1")}},
      {"[a](https://x.test/1)[b](https://x.test/2)", {link("a", "https://x.test/1"), link("b", "https://x.test/2")}},
      {"[unclosed](https://x.test", {plain("[unclosed](https://x.test")}},
      {"[no link] here", {plain("[no link] here")}},
      {"one\r\ntwo\n", {plain("one\ntwo")}},
      {"one\n\n- two", {plain("one\n\n• two")}},
      {"cr\ralone", {plain("cr\ralone")}},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_spans(c.text), c.spans) << c.text;
}

TEST(NotesSpans, PushJoinsOnlyEqualStyles) {
  Spans spans;
  push_notes_span(spans, "", notes_style::Bold{});
  EXPECT_TRUE(spans.empty());
  push_notes_span(spans, "a", notes_style::Link{"https://x.test/1"});
  push_notes_span(spans, "b", notes_style::Link{"https://x.test/1"});
  push_notes_span(spans, "c", notes_style::Link{"https://x.test/2"});
  push_notes_span(spans, "d", notes_style::Plain{});
  push_notes_span(spans, "e", notes_style::Plain{});
  EXPECT_EQ(spans, (Spans{link("ab", "https://x.test/1"), link("c", "https://x.test/2"), plain("de")}));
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
