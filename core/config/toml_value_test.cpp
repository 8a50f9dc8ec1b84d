/*
 * Pins down what the lenient TOML reader returns for each form of value, from bare words to arrays
 * and strings over several lines. Broken input is covered as well as correct input, since unclosed
 * strings and bad escapes must give a fixed result instead of an error. Many checks compare raw
 * text and decoded value side by side, because the first must keep what the second drops.
 */
#include "core/config/toml_value.hpp"

#include <gtest/gtest.h>

namespace corvanta::config {
namespace {

TEST(TomlValue, EntriesOfOneLineValues) {
  auto entries = read_toml_entries(
      "[[peer]]\r\n"
      "mtu = 1400 # MTU\r\n"
      "  name = \"ho\\\"me\" # comment\r\n"
      "path = 'C:\\x'\r\n"
      "# a comment\r\n"
      "no equals here\r\n"
      "a.b = true\r\n"
      "\"q\" = \r\n"
      "open = \"abc\r\n");
  // Nine lines give six entries: the header, the comment and the line without an equals sign give
  // none.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], (TomlEntry{"mtu", "1400", "mtu = 1400 # MTU"}));
  EXPECT_EQ(entries[1], (TomlEntry{"name", "ho\"me", "  name = \"ho\\\"me\" # comment"}));
  EXPECT_EQ(entries[2], (TomlEntry{"path", "C:\\x", "path = 'C:\\x'"}));
  EXPECT_EQ(entries[3].key, "a.b");
  // A key without a value still counts as an entry. The quotes of the key are kept, and raw keeps
  // the blank after the equals sign.
  EXPECT_EQ(entries[4], (TomlEntry{"\"q\"", "", "\"q\" = "}));
  EXPECT_EQ(entries[5].value, "abc");
}

TEST(TomlValue, ArrayOverSeveralLines) {
  const char* text =
      "rendezvous_endpoints = [\n"
      "  \"corvanta://a\", # first\n"
      "  'corvanta://b#c',\n"
      "]\n"
      "mtu = 1\n";
  auto entries = read_toml_entries(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].raw, "rendezvous_endpoints = [\n  \"corvanta://a\", # first\n  'corvanta://b#c',\n]");
  // Each line feed turned into one space and is followed by the indentation of two, hence three
  // spaces after the bracket. The fourth space before the second item is the one that stood before
  // the removed comment.
  EXPECT_EQ(entries[0].value, "[   \"corvanta://a\",    'corvanta://b#c', ]");
  EXPECT_EQ(read_string_array(entries[0].value), (std::vector<std::string>{"corvanta://a", "corvanta://b#c"}));
  EXPECT_EQ(entries[1].key, "mtu");
}

TEST(TomlValue, MultiLineStrings) {
  auto entries = read_toml_entries(
      "a = \"\"\"\nline \\u0041\nend\"\"\" trailing\n"
      "b = '''one\\n'''\n"
      "c = '''\nx\n"
      "d = 1\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].value, "line A\nend");
  // The text after the closing quotes shows up in raw but not in the value.
  EXPECT_EQ(entries[0].raw, "a = \"\"\"\nline \\u0041\nend\"\"\" trailing");
  EXPECT_EQ(entries[1].value, "one\\n");
  // Never closed: the content runs to the end of the section.
  EXPECT_EQ(entries[2].value, "x\nd = 1\n");
}

TEST(TomlValue, DecodeBasicString) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\q", "q"},
      {"\\\\", "\\"},
      {"\\u00e9", "\xC3\xA9"},
      {"a\\u0041", "aA"},
      {"\\uzzzz", "uzzzz"},
      {"\\u00", "u00"},
      {"\\ud800", "ud800"},
      {"\\b\\t\\n\\f\\r\\\"", "\b\t\n\f\r\""},
      {"end\\", "end"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_basic_string(in), out) << in;
}

TEST(TomlValue, StringArrayKeepsOnlyQuotedItems) {
  EXPECT_EQ(read_string_array("[\"a\", 'b', 3, c]"), (std::vector<std::string>{"a", "b"}));
  // The escaped quote does not end the first item, and the unclosed second one runs to the end of
  // the text.
  EXPECT_EQ(read_string_array("[\"x\\\"y\", \"open"), (std::vector<std::string>{"x\"y", "open"}));
  EXPECT_TRUE(read_string_array("plain").empty());
}

TEST(TomlValue, BlockName) {
  // In the third case the bare first name settles the result, so "later" is not used; in the
  // sixth, "names" is a different key and the search goes on.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[[peer]]\nname = \"home\"\n", "home"},
      {"[[peer]]\n  name='home'\n", "home"},
      {"[[peer]]\nname = bare\nname = \"later\"\n", std::nullopt},
      {"[[peer]]\nname =\n", std::nullopt},
      {"[[peer]]\nmtu = 1\n", std::nullopt},
      {"[[peer]]\nnames = 1\nname = \"a\\u0041\"\n", "aA"},
      {"name = 'first'", "first"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(read_block_name(text), name) << text;
}

}  // namespace
}  // namespace corvanta::config
