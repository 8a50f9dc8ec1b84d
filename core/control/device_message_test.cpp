#include "core/control/device_message.hpp"

#include <gtest/gtest.h>

#include "core/base/fill_name.hpp"

namespace corvanta::control {
namespace {

TEST(DeviceMessage, EachConsentStateHasItsText) {
  const std::pair<uint8_t, std::string_view> cases[] = {
      {0, "Checking with desk…"},        {1, "No one answered on desk"},
      {2, "Approve screen sharing on desk"}, {3, "Sharing was declined on desk"},
      {4, "Sharing ended on desk"},      {5, "Couldn't start sharing on desk"},
      {6, "desk isn’t ready for Remote Desktop yet."}, {255, "desk isn’t ready for Remote Desktop yet."},
  };
  for (auto [state, text] : cases) EXPECT_EQ(format_device_message(state, "desk"), text) << int(state);
}

TEST(FillName, NameIsInsertedAsItStands) {
  EXPECT_EQ(fill_name("{} and {}", "a{}b"), "a{}b and a{}b");
  EXPECT_EQ(fill_name("no placeholder", "x"), "no placeholder");
  EXPECT_EQ(fill_name("{", "x"), "{");
}

}  // namespace
}  // namespace corvanta::control
