/*
 * Checks placeholder filling: repeated, absent, incomplete, and with an empty name.
 */
#include "core/base/fill_name.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(FillName, NameIsInsertedAsItStands) {
  // The inserted name's own braces must survive.
  EXPECT_EQ(fill_name("{} and {}", "a{}b"), "a{}b and a{}b");
  EXPECT_EQ(fill_name("no placeholder", "x"), "no placeholder");
  EXPECT_EQ(fill_name("{", "x"), "{");
  EXPECT_EQ(fill_name("{}", ""), "");
}

}  // namespace
}  // namespace corvanta
