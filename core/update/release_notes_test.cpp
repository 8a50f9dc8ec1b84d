/*
 * Pins the exact output of the release-notes renderer with tables of input and expected text.
 * Whole documents go through render_release_notes, while the inline, tag and control-character
 * helpers are also called directly, so a failure can be traced to one stage. The table loops print
 * the input on failure, so a broken row identifies itself. The last test feeds long inputs of
 * repeated markers, where repeated rescanning would become slow.
 */
#include "core/update/release_notes.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

TEST(ReleaseNotes, RendersMarkdownLineByLine) {
  // A heading is wrapped in ** as a whole, so markers inside it have to go: "## Big **bold** news
  // ##" becomes "**Big bold news**". Likewise a backtick inside a fenced line turns into a single
  // quote, because the line itself is wrapped in backticks. Empty table cells disappear, and a row
  // without a filled cell leaves nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"# Title\nSome text", "**Title**\n\nSome text"},
      {"# Title\r\nSome text\r\r\n", "**Title**\n\nSome text"},
      {"## Big **bold** news ##", "**Big bold news**"},
      {"#hashtag\n####### seven", "#hashtag\n####### seven"},
      {"Intro\n#\nOutro", "Intro\n\nOutro"},
      {"```\nlet x = `a`;\n\n```", "`let x = 'a';`"},
      {"~~~\n    indented  \n~~~\nafter", "`indented`\n\nafter"},
      {"| Name | Value |\n|:---|---:|\n| a | b |", "Name \u00b7 Value\n\na \u00b7 b"},
      {"| a || b\n|  |", "a \u00b7 b"},
      {"> - [x] done\n> > * [ ] open", "- done\n* open"},
      {"Intro\n   3) third\n12. twelve\n1234567890. big\n+ [X] ticked", "Intro\n   3) third\n12. twelve\n1234567890. big\n+ ticked"},
      {"![logo](https://x.test/y.png) Fast", "logo Fast"},
      {"![broken (x) text", "![broken (x) text"},
      {"Fixed a bug[^1] today.", "Fixed a bug today."},
      {"<div align=\"center\">\nText <b>bold</b> here\n</div>", "Text bold here"},
      {"<b>Bold</b> start", "Bold start"},
      {"a\n\n\n\n\n\nb", "a\n\nb"},
      {"a\n---\n* * *\n__\nb", "a\n\n__\nb"},
      {"- \n-", "- \n-"},
      {"", ""},
  };
  for (const auto& [notes, shown] : cases) EXPECT_EQ(render_release_notes(notes), shown) << notes;
}

TEST(ReleaseNotes, InlineRemovals) {
  // A digit after "<" does not open a tag, so "1<2" and "<3" stay. An image or reference without
  // its closing mark also stays as typed.
  const std::pair<const char*, const char*> cases[] = {
      {"a < b, 1<2 and <3", "a < b, 1<2 and <3"},
      {"x<br/>y<!-- note -->z", "xyz"},
      {"open <a and more", "open <a and more"},
      {"![a](u) and ![b](v)", "a and b"},
      {"![alt](no closing", "![alt](no closing"},
      {"x[^1] y[^note] z", "x y z"},
      {"[[^a]^b] x", " x"},              // removing one reference completes the next
      {"a[^1] b [^2 c [^3]", "a b "},  // the "]" of the last ends the second
      {"a[^1] b [^2 c", "a b [^2 c"},
      {"![pic[^1]](u)", "pic"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(render_notes_inline(text), shown) << text;
}

TEST(ReleaseNotes, CapsTheLengthInCharacters) {
  // The cap counts only the kept text: the blank line and the ellipsis come on top of the 4000.
  // Exactly 4000 characters are not cut.
  EXPECT_EQ(render_release_notes(std::string(5000, 'x')), std::string(4000, 'x') + "\n\n\u2026");
  EXPECT_EQ(render_release_notes(std::string(4000, 'x')), std::string(4000, 'x'));

  // Each letter takes two bytes in UTF-8, so a cap counted in bytes would keep 2000 of them
  // instead of 4000.
  std::string accents;
  for (int i = 0; i < 4500; ++i) accents += "\u00e9";
  std::string expected;
  for (int i = 0; i < 4000; ++i) expected += "\u00e9";
  EXPECT_EQ(render_release_notes(accents), expected + "\n\n\u2026");

  // Cut at the last line feed among the kept characters.
  EXPECT_EQ(render_release_notes("first line  \n" + std::string(4100, 'y')), "first line\n\n\u2026");
}

// A text view refuses a NUL and shows other controls as boxes or breaks.
TEST(ReleaseNotes, DropsNulAndOtherControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps text after an embedded NUL, which a plain literal would lose on conversion
  // to std::string. "a\x01" is split from "b" because the hex escape would otherwise take the b as
  // another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"Fast\0er start"s, "Faster start"},
      {"a\x01" "b\x1b[31mc\x7f\u0085d\te", "ab[31mcd\te"},
      {"one\rtwo\r\r\nthree\r", "onetwo\nthree"},
      {"bad \xff\xc3 byte \xe2\x82", "bad \ufffd\ufffd byte \ufffd"},
      {"\0\0\0"s, ""},
  };
  for (const auto& [notes, shown] : cases) {
    EXPECT_EQ(render_release_notes(notes), shown) << notes;
  }
  // This helper keeps the carriage return of a CR LF pair, whereas the rendered notes above come
  // out with a bare line feed.
  EXPECT_EQ(displayable_notes_text("keep\ttab\r\nand \u00e9\u2028"), "keep\ttab\r\nand \u00e9\u2028");
  // No line feed follows, so none of these ends a line. A look-ahead restarted at each one would
  // take about five billion steps.
  EXPECT_EQ(displayable_notes_text(std::string(100000, '\r')), "");
}

TEST(ReleaseNotes, ALineOfReferencesVanishes) {
  std::string line;
  while (line.size() < 65536) line += "[^1]";
  EXPECT_EQ(render_notes_inline(line), "");
  // Only the first "<" is followed by a letter, and no ">" ever closes it, so the whole text has
  // to come back unchanged.
  std::string unclosed(65536, '<');
  unclosed[1] = 'a';
  EXPECT_EQ(strip_html_tags(unclosed), unclosed);
}

}  // namespace
}  // namespace corvanta::update
