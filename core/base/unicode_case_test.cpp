#include "core/base/unicode_case.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(UnicodeCase, UpperCasesWithFullMappingsAndKeepsIllFormedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"my mesh", "MY MESH"},
      {"\u00DFeta", "SSETA"},            // sharp s becomes two letters
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},  // accents stay on their letters
      {"\uFB01x", "FIX"},
      {"\u1F80", "\u1F08\u0399"},  // iota subscript: two letters, not the title form
      {"\u1FB3", "\u0391\u0399"},
      {"\uFB13", "\u0544\u0546"},  // Armenian ligature
      {"\u1E96", "H\u0331"},
      {"\U0001F600", "\U0001F600"},  // no case: unchanged
      {"\xff" "a", "\xff" "A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(upper_case(in), out) << in;
}

}  // namespace
}  // namespace corvanta
