#include "src/app/texts/mesh_initials.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

TEST(MeshInitials, FirstLettersOfTheFirstTwoWordsUpperCased) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Mesh", "MM"},
      {"home", "H"},
      {"one two three", "OT"},
      {"\u00DFeta", "SS"},                      // full case mapping: two letters
      {"\u00E9cole du soir", "\u00C9D"},         // accent kept
      {"  spaced\u00A0\u2003out  ", "SO"},      // any Unicode white space separates
      {"", "?"},
      {"   ", "?"},
      {"\u3000\n", "?"},
  };
  for (const auto& [name, initials] : cases) EXPECT_EQ(mesh_initials(name), initials) << name;
}

}  // namespace
}  // namespace corvanta::app::texts
