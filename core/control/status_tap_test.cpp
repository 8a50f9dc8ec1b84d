/*
 * Checks that StatusTap keeps a status line with whitespace around it but drops one led by a byte
 * order mark.
 */
#include "core/control/status_tap.hpp"

#include <gtest/gtest.h>

namespace corvanta::control {
namespace {

TEST(StatusTap, KeepsNoStatusTheReplyReaderRefuses) {
  StatusTap tap;
  tap.feed("\xEF\xBB\xBF{\"kind\":\"status\"}\n");
  EXPECT_FALSE(tap.take_last_status());
  tap.feed(" {\"kind\":\"status\"}\r\n");
  EXPECT_TRUE(tap.take_last_status());
}

}  // namespace
}  // namespace corvanta::control
