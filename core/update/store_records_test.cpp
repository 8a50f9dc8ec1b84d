/*
 * Fixes the stored text of the records and checks how strictly it is read back. Writing is
 * compared with literal JSON, so a changed key name or order shows up even if the reader changed
 * along with it. The reading tests then cover optional, missing, repeated and mistyped keys.
 */
#include "core/update/store_records.hpp"

#include <gtest/gtest.h>

#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

TEST(StoreRecords, WrittenCompactlyInDeclaredOrderAndReadBack) {
  EXPECT_EQ(write_preference({1, true}), R"({"schema_version":1,"automatic_checks":true})");
  EXPECT_EQ(write_schedule_record({1, true, 1700000000}),
            R"({"schema_version":1,"launched_before":true,"last_check":1700000000})");
  EXPECT_EQ(write_schedule_record({1, false, std::nullopt}),
            R"({"schema_version":1,"launched_before":false,"last_check":null})");

  // The three identity numbers differ, so a mix-up of owner, device and inode would show in the
  // text.
  PendingRecord pending{1, testing::sample_release(PackageFormat::rpm), {1000, 2049, 77}, 3};
  std::string written = write_pending_record(pending);
  // Only the tail is compared as text; the release in the middle is covered by reading the record
  // back.
  EXPECT_TRUE(written.ends_with(R"("identity":{"owner":1000,"device":2049,"inode":77},"package_generation":3})"));
  auto read = read_pending_record(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, pending);
}

TEST(StoreRecords, ScheduleReading) {
  struct Case {
    std::string_view text;
    // Empty means that the text must be refused, not that last_check is empty.
    std::optional<ScheduleRecord> expected;
  };
  // An unfamiliar schema number such as 7 is accepted, but 1.0 is refused although it equals 1,
  // and so is 4294967296, the first value beyond 32 bits.
  const Case cases[] = {
      {R"({"schema_version":1,"launched_before":true})", ScheduleRecord{1, true, std::nullopt}},
      {R"({"schema_version":7,"launched_before":false,"last_check":5,"extra":[1]})", ScheduleRecord{7, false, 5}},
      {R"({})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"schema_version":1,"launched_before":true,"launched_before":false})", std::nullopt},
      {R"({"schema_version":1.0,"launched_before":true})", std::nullopt},
      {R"({"schema_version":1,"launched_before":true,"last_check":-1})", std::nullopt},
      {R"({"schema_version":4294967296,"launched_before":true})", std::nullopt},
      {"\xEF\xBB\xBF{\"schema_version\":1,\"launched_before\":true}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_schedule_record(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(StoreRecords, PreferenceNeedsBothKeys) {
  // Keys may come in a different order from the one they are written in.
  EXPECT_EQ(read_preference(R"({"automatic_checks":false,"schema_version":1})"), (Preference{1, false}));
  EXPECT_FALSE(read_preference(R"({"schema_version":1})"));
  EXPECT_FALSE(read_preference(R"({"schema_version":1,"automatic_checks":"yes"})"));
}

}  // namespace
}  // namespace corvanta::update
