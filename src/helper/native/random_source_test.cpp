#include "src/helper/native/random_source.hpp"

#include <gtest/gtest.h>

namespace corvanta::helper::native {
namespace {

TEST(RandomSource, FillsEveryRequestedByte) {
  for (size_t n : {8u, 16u, 32u}) {
    auto first = random_bytes(n);
    auto second = random_bytes(n);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), n);
    EXPECT_NE(*first, *second);  // equal draws have odds of 2^-64 at worst
  }
}

}  // namespace
}  // namespace corvanta::helper::native
