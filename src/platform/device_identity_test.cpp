/*
 * Checks the name fallbacks and the id reader, using small files in place of the random device to
 * fix the number of bytes on offer.
 */
#include "src/platform/device_identity.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::platform {
namespace {

TEST(DeviceIdentity, UserNameFallsBackToUser) {
  EXPECT_EQ(device_user_name("alice"), "alice");
  EXPECT_EQ(device_user_name("jos\xc3\xa9"), "jos\xc3\xa9");
  EXPECT_EQ(device_user_name(nullptr), "user");
  EXPECT_EQ(device_user_name(""), "user");
  EXPECT_EQ(device_user_name("bad\xff"), "user");
}

TEST(DeviceIdentity, HostNameStopsAtTheFirstZeroAndReplacesInvalidBytes) {
  // The length of 9 keeps the embedded zero and the text after it in the view; a plain literal
  // would end at the zero.
  EXPECT_EQ(device_host_name(std::string_view("desk\0junk", 9)), "desk");
  EXPECT_EQ(device_host_name(std::string_view("h\xffst")), "h\xef\xbf\xbdst");
  EXPECT_EQ(device_host_name(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(device_host_name(std::nullopt), "Linux");
  EXPECT_FALSE(default_device_name().host_name.empty());
}

TEST(DeviceIdentity, OperationIdsAreSixteenFreshBytes) {
  auto first = random_operation_id();
  auto second = random_operation_id();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);

  corvanta::testing::TempDir dir;
  EXPECT_EQ(random_operation_id_from(dir / "missing").error(), "Secure operation ID is unavailable");
  // 15 bytes are one short, so the read after them meets the end of the file. With 20 bytes the
  // reader stops at 16 and succeeds.
  corvanta::testing::write_file(dir / "short", std::string(15, 'x'));
  EXPECT_EQ(random_operation_id_from(dir / "short").error(), kOperationIdUnavailable);
  corvanta::testing::write_file(dir / "enough", std::string(20, 'y'));
  OperationId expected;
  expected.fill('y');
  EXPECT_EQ(*random_operation_id_from(dir / "enough"), expected);
}

}  // namespace
}  // namespace corvanta::platform
