/*
 * Checks the text of each known consent state, and of two bytes beyond them, with one host name.
 */
#include "core/control/device_message.hpp"

#include <gtest/gtest.h>

namespace corvanta::control {
namespace {

TEST(DeviceMessage, EachConsentStateHasItsText) {
  // 6 is the first byte past the table and 255 the largest possible; both must reach the fallback.
  const std::pair<uint8_t, std::string_view> cases[] = {
      {0, "Checking with desk…"},        {1, "No one answered on desk"},
      {2, "Approve screen sharing on desk"}, {3, "Sharing was declined on desk"},
      {4, "Sharing ended on desk"},      {5, "Couldn't start sharing on desk"},
      {6, "desk isn’t ready for Remote Desktop yet."}, {255, "desk isn’t ready for Remote Desktop yet."},
  };
  // Printed as an int, since a uint8_t would be streamed as a character.
  for (auto [state, text] : cases) EXPECT_EQ(format_device_message(state, "desk"), text) << int(state);
}

}  // namespace
}  // namespace corvanta::control
