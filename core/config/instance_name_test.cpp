/*
 * Checks the name rule and the two ways of producing names that fit it. Parsing and unique naming
 * are driven by tables, so a new case is one more row.
 */
#include "core/config/instance_name.hpp"

#include <gtest/gtest.h>

namespace corvanta::config {
namespace {

using Kind = InstanceNameError::Kind;

TEST(InstanceName, ParseTable) {
  struct Case {
    std::string name;
    std::optional<Kind> error;
  };
  // The explicit length 3 keeps the NUL inside the string, where a plain literal would stop at
  // "a". "..." is accepted because only the exact names "." and ".." are dot segments.
  for (const auto& [name, error] : std::vector<Case>{
           {"", Kind::Empty},
           {".", Kind::DotSegment},
           {"..", Kind::DotSegment},
           {"a/b", Kind::InvalidCharacter},
           {"a b", Kind::InvalidCharacter},
           {"caf\xC3\xA9", Kind::InvalidCharacter},
           {std::string("a\0b", 3), Kind::InvalidCharacter},
           {"...", std::nullopt},
           {"A-1_b.c", std::nullopt},
           {"-x", std::nullopt},
           {std::string(500, 'n'), std::nullopt},
       }) {
    auto result = parse_instance_name(name);
    if (!error) {
      EXPECT_TRUE(result.has_value()) << name;
      EXPECT_EQ(check_instance_name(name), name);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().kind, *error) << name;
    if (*error == Kind::InvalidCharacter) {
      EXPECT_EQ(result.error().name, name);
    }
  }
}

TEST(InstanceName, SanitizeReplacesEachCharacterOnce) {
  EXPECT_EQ(sanitize_instance_name("a b/c"), "a-b-c");
  // The two bytes of the accented letter give one "-" and the "!" gives the other.
  EXPECT_EQ(sanitize_instance_name("caf\xC3\xA9!"), "caf--");
  EXPECT_EQ(sanitize_instance_name("x\xF0\x9F\x98\x80y"), "x-y");
}

TEST(InstanceName, UniqueNameTable) {
  struct Case {
    std::string mesh;
    std::vector<std::string> taken;
    std::string expected;
  };
  for (const auto& [mesh, taken, expected] : std::vector<Case>{
           {"My Mesh", {}, "default"},
           {"", {}, "default"},
           {"My Mesh!", {"default"}, "my-mesh-"},
           {"My Mesh", {"default", "my-mesh"}, "my-mesh-2"},
           {"My Mesh", {"default", "my-mesh", "my-mesh-2"}, "my-mesh-3"},
           {"---", {"default"}, "mesh"},
           {".", {"default"}, "mesh"},
           {"..", {"default"}, "mesh"},
           {"", {"default"}, "mesh"},
           {"mesh", {"default", "mesh"}, "mesh-2"},
           {"\xC3\x9Cn\xC3\xAF" "code", {"default"}, "n-code"},
           {"\xE2\x84\xAA" "ilo", {"default"}, "kilo"},
           {"\xC4\xB0zmir", {"default"}, "i-zmir"},
       }) {
    EXPECT_EQ(unique_instance_name(mesh, taken), expected) << mesh;
  }
}

}  // namespace
}  // namespace corvanta::config
