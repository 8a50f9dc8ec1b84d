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
      {"\xff" "a", "\xff" "A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(upper_case(in), out) << in;
}

}  // namespace
}  // namespace corvanta
