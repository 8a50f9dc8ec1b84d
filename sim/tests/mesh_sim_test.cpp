#include <gtest/gtest.h>

#include "raw_client.hpp"

TEST(SimBuild, Placeholder) { SUCCEED(); }
