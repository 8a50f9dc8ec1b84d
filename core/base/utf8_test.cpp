#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Utf8, ValidityAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},              // overlong
      {"\xED\xA0\x80", false, r + r + r},      // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", false, r},                  // truncated sequence: one replacement
      {"\xE2\x82x", false, r + "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8::lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace corvanta
