#include "core/config/config_file.hpp"

#include <gtest/gtest.h>

namespace corvanta::config {
namespace {

TEST(ConfigFile, Utf8FaultTexts) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"abcde\xFF", "invalid utf-8 sequence of 1 bytes from index 5"},
      {"ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {"a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // surrogate
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace corvanta::config
