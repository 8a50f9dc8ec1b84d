/*
 * Checks that cutting TOML text at its table headers loses no byte and that text inside strings,
 * arrays and comments is not taken for a header. Several tests feed the same text to the section
 * scanner, the entry reader and the peer-block functions, because all of them must agree on where
 * a multi-line value ends. If they disagreed, a line inside a note could name a peer. The last
 * test covers how web service tables are tied to the peer block they follow.
 */
#include "core/config/toml_scan.hpp"

#include <gtest/gtest.h>

#include "core/config/peer_sections.hpp"
#include "core/config/toml_value.hpp"

namespace corvanta::config {
namespace {

using Path = std::vector<std::string>;

// Puts the cut pieces back together in order, so a byte lost, added or moved by the split shows up
// as a difference from the input.
std::string join(const std::vector<TomlSection>& sections) {
  std::string out;
  for (const TomlSection& s : sections) out += s.text;
  return out;
}

// Keeps the absent header of a preamble as nullopt, so one comparison checks both the number of
// sections and which of them has no header.
std::vector<std::optional<Path>> headers(const std::vector<TomlSection>& sections) {
  std::vector<std::optional<Path>> out;
  for (const TomlSection& s : sections) out.push_back(s.header);
  return out;
}

TEST(TomlScan, SplitThenJoinGivesTheInputBack) {
  // The texts mix the cases where bytes are easily lost: no final line feed, CRLF endings, a byte
  // order mark before the first header, indented headers, trailing blank lines, and a header-like
  // line inside a multi-line string.
  const std::string corpus[] = {
      "",
      "\n",
      "a = 1",
      "a = 1\n",
      "[[peer]]\nname = \"a\"",
      "# top\n\n[[peer]]\r\nname = \"a\"\r\n\r\n[other]\r\nx = 1\r\n",
      "\xEF\xBB\xBF[[peer]]\nname = 'x'\n[[peer.web_service]]\nport = 1\n",
      "x = \"\"\"\n[[peer]]\n\"\"\"\n[[peer]]\nname='b'",
      "  [[peer]]  # note\n\tname = \"c\"\n\n\n",
  };
  for (const std::string& text : corpus) {
    auto sections = split_toml_sections(text);
    EXPECT_EQ(join(sections), text) << text;
  }
  // Empty input gives no section at all, while a single line feed already forms a preamble that
  // has to be kept.
  EXPECT_TRUE(split_toml_sections("").empty());
  auto newline_only = split_toml_sections("\n");
  ASSERT_EQ(newline_only.size(), 1u);
  EXPECT_EQ(newline_only[0].text, "\n");
  EXPECT_FALSE(newline_only[0].header);
}

TEST(TomlScan, SectionsAndHeaderPaths) {
  // The line endings are mixed on purpose: the carriage return stays in the section text but must
  // not end up in the header path.
  auto sections = split_toml_sections("a = 1\n[[peer]]\r\nname = 'x'\r\n[[peer.web_service]]\nport = 1");
  EXPECT_EQ(headers(sections), (std::vector<std::optional<Path>>{std::nullopt, Path{"peer"},
                                                                 Path{"peer", "web_service"}}));
  EXPECT_EQ(sections[1].text, "[[peer]]\r\nname = 'x'\r\n");
  EXPECT_EQ(sections[2].text, "[[peer.web_service]]\nport = 1");

  // A text that opens with a header has no preamble.
  EXPECT_EQ(headers(split_toml_sections("[[peer]]\n")), (std::vector<std::optional<Path>>{Path{"peer"}}));

  // Single and double brackets give the same path, so the path alone does not tell a table from an
  // array of tables. Quotes and blanks around the parts of a dotted key are dropped, as is a
  // carriage return at the end.
  const std::pair<const char*, Path> cases[] = {
      {"[peer]", {"peer"}},
      {"[[peer]] # note", {"peer"}},
      {"[\"peer\"]", {"peer"}},
      {"[ 'peer' . \"web_service\" ]", {"peer", "web_service"}},
      {"\t[[peer.web_service]]\r", {"peer", "web_service"}},
      {"[\"a#b\"]", {"\"a"}},  // a "#" inside a quoted key cuts too
  };
  for (const auto& [line, path] : cases) {
    auto found = split_toml_sections(line);
    ASSERT_EQ(found.size(), 1u) << line;
    EXPECT_EQ(found[0].header, path) << line;
  }
}

TEST(TomlScan, HeaderLikeLinesInsideStringsAndArraysStartNothing) {
  // Each text has one real header, on its first line. Later brackets sit in a string, an array or
  // a comment. In the last text the backslash uses up the first of four quotes, and the other
  // three close the string.
  const char* texts[] = {
      "[[peer]]\nnote = \"\"\"\n[[peer]]\nstill inside\"\"\"\nx = 1\n",
      "[[peer]]\nnote = '''\n[[peer]]\n'''\n",
      "[[peer]]\nlist = [\n  [1, 2],\n[[peer]]\n]\n",
      "[[peer]]\nv = \"[\" # [[peer]]\n",
      "[[peer]]\nv = 'it''s' \n",  // two literal strings, no depth
      "[[peer]]\nnote = \"\"\"a\\\"\"\"\"\n",
  };
  for (const char* text : texts) {
    auto sections = split_toml_sections(text);
    EXPECT_EQ(sections.size(), 1u) << text;
    EXPECT_EQ(join(sections), text);
  }
  // A string that closes and then opens an array keeps the depth.
  auto nested = split_toml_sections("[[peer]]\nx = \"\"\"\n\"\"\" ; y = [\n[z]\n]\n[next]\n");
  // "[z]" stands inside the array opened after the closing quotes; the "]" line brings the depth
  // back to zero, so only "[next]" starts a second section.
  EXPECT_EQ(nested.size(), 2u);
  // A basic string with "[" followed by a real header on the next line.
  EXPECT_EQ(split_toml_sections("v = \"[\" # [[peer]]\n[[peer]]\n").size(), 2u);
}

// An escaped quote before three quotes does not end a multi-line basic string,
// for the scanner as for the entry reader, so a header-like line after it is
// still string content and names no mesh.
TEST(TomlScan, EscapedQuoteDoesNotCloseAMultiLineBasicString) {
  // The backslash takes one of the three quotes after "a", which leaves two, too few to close. The
  // string therefore runs on to the line that holds only three quotes, and "mtu" is the first
  // entry after it.
  const std::string text =
      "[[peer]]\nname = \"demo\"\nnote = \"\"\"\na \\\"\"\"\n[[peer]]\nname = \"evil\"\n\"\"\"\nmtu = 1280\n";
  EXPECT_EQ(split_toml_sections(text).size(), 1u);
  EXPECT_EQ(list_config_instances(text), std::vector<std::string>{"demo"});
  auto entries = read_toml_entries(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].key, "note");
  // The line feed right after the opening quotes is dropped, the one before the closing quotes
  // stays, and the escaped quote is decoded, which gives three plain quotes after "a".
  EXPECT_EQ(entries[1].value, "a \"\"\"\n[[peer]]\nname = \"evil\"\n");
  EXPECT_EQ(entries[2].key, "mtu");

  // A doubled backslash escapes itself: the quotes after it do close.
  const std::string closed = "[[peer]]\nnote = \"\"\"\na \\\\\"\"\"\n[[peer]]\nname = \"b\"\n";
  // The first block has no name and is listed as "default"; "b" appears only if the string was
  // closed before the second header.
  EXPECT_EQ(list_config_instances(closed), (std::vector<std::string>{"default", "b"}));
  // Literal strings know no escapes.
  const std::string literal = "[[peer]]\nnote = '''\na \\'''\n[[peer]]\nname = \"b\"\n";
  EXPECT_EQ(list_config_instances(literal), (std::vector<std::string>{"default", "b"}));
}

TEST(TomlScan, TextsThatEndInsideAValue) {
  // The flag tells whether the end of the text is still inside a value. A "]" in a comment does
  // not close an array, and an escaped quote followed by two more does not close a multi-line
  // string.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"[[peer]]\nname = \"a\"", false},
      {"[[peer]]\nx = [", true},
      {"[[peer]]\nx = [\n", true},
      {"[[peer]]\nx = [\n  1,\n]", false},
      {"[[peer]]\nx = [ # ]", true},
      {"[[peer]]\nx = \"[\"", false},
      {"[[peer]]\nnote = \"\"\"\nopen", true},
      {"[[peer]]\nnote = \"\"\"\nopen \\\"\"\"", true},
      {"[[peer]]\nnote = \"\"\"\nclosed\"\"\"\n", false},
      {"[[peer]]\nnote = '''\nopen\n", true},
      {"[[peer]]\nnote = \"unterminated\n", false},  // a one-line string ends with its line
  };
  for (const auto& [text, open] : cases) EXPECT_EQ(toml_text_ends_inside_value(text), open) << text;
}

TEST(PeerSections, NamesSelectionAndRoles) {
  // Two blocks share the name "home", one name is not quoted, and an unrelated table stands
  // between "home" and its second web service. Each port number is unique, so the expected lists
  // show exactly which service went where.
  const std::string text =
      "top = 1\n"
      "[[peer]]\nname = \"home\"\n"
      "[[peer.web_service]]\nport = 1\n"
      "[unrelated]\n"
      "[[peer.web_service]]\nport = 2\n"
      "[[peer]]\nname = 'work'\n"
      "[[peer.web_service]]\nport = 3\n"
      "[[peer]]\nname = bare\n"
      "[[peer]]\nname = \"home\"\nmtu = 9\n"
      "[[peer.web_service]]\nport = 4\n";
  // Names come in source order with duplicates kept; the unquoted name does not count as a string,
  // so its block is listed as "default".
  EXPECT_EQ(list_config_instances(text), (std::vector<std::string>{"home", "work", "default", "home"}));

  auto home = select_peer_block(text, "home");
  ASSERT_TRUE(home);
  // The block text comes from the first "home" alone, so "mtu = 9" is missing, but the web
  // services of both "home" blocks are collected: ports 1, 2 and 4.
  EXPECT_EQ(home->block, "[[peer]]\nname = \"home\"\n");
  EXPECT_EQ(home->web_services, (std::vector<std::string>{"[[peer.web_service]]\nport = 1\n",
                                                          "[[peer.web_service]]\nport = 2\n",
                                                          "[[peer.web_service]]\nport = 4\n"}));
  EXPECT_FALSE(select_peer_block(text, "absent"));
  // A block without a usable name can be selected by the same "default" under which it is listed.
  EXPECT_TRUE(select_peer_block(text, "default"));

  std::vector<SectionRole> roles;
  // There is one role for each of the ten sections, preamble included. The unrelated table gets
  // OtherSection but does not end the ownership of "home", so port 2 is still its own web service;
  // the "work" block does end it.
  for (const auto& [section, role] : mark_peer_sections(split_toml_sections(text), "home")) roles.push_back(role);
  using enum SectionRole;
  EXPECT_EQ(roles, (std::vector<SectionRole>{OtherSection, OwnBlock, OwnWebService, OtherSection, OwnWebService,
                                             OtherSection, OtherSection, OtherSection, OwnBlock, OwnWebService}));
}

}  // namespace
}  // namespace corvanta::config
