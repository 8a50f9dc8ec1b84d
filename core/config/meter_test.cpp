/*
 * Checks byte size formatting, the click counter that unlocks the meter, and the marker file that
 * keeps it unlocked. The click tests pass made-up instants, so they need no waiting. The marker
 * tests use temporary directories and the process-wide installed instance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/config/byte_size.hpp"
#include "core/config/meter_unlock.hpp"

namespace corvanta::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using corvanta::testing::mode_of;
using corvanta::testing::TempDir;

TEST(ByteSize, Table) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // Values are rounded to one decimal below 10 of a unit and to none above, but TB keeps its
  // decimal even at 1000. The step to the next unit differs: 999'999 stays at 1000 KB, while
  // 999'500'000 already reads 1.0 GB.
  for (auto [bytes, text] : std::initializer_list<Case>{
           {0, "0.0 KB"},
           {9'999, "10.0 KB"},
           {10'000, "10 KB"},
           {10'500, "11 KB"},
           {999'999, "1000 KB"},
           {1'000'000, "1.0 MB"},
           {9'950'000, "9.9 MB"},
           {999'499'999, "999 MB"},
           {999'500'000, "1.0 GB"},
           {12'345'678'901, "12 GB"},
           {1'000'000'000'000, "1.0 TB"},
           {1'000'000'000'000'000, "1000.0 TB"},
       }) {
    EXPECT_EQ(format_byte_size(bytes), text) << bytes;
  }
}

TEST(MeterClicks, TwentyQuickClicksUnlock) {
  MeterClickCounter counter;
  Clock::Instant start{};
  // The pauses are 500, 600 and 600 ms, so a pause of exactly 600 still continues the run. The
  // click at 2301 comes 601 ms after the last and starts again at 1.
  for (int ms : {0, 500, 1100, 1700}) EXPECT_FALSE(count_meter_unlock_clicks(counter, start + milliseconds(ms)));
  EXPECT_EQ(counter.count, 4u);
  EXPECT_FALSE(count_meter_unlock_clicks(counter, start + milliseconds(2301)));
  EXPECT_EQ(counter.count, 1u);

  MeterClickCounter quick;
  // Nineteen clicks must not unlock; the twentieth does and resets the counter, so the click at
  // 2100 counts as the first of a new run.
  for (int i = 1; i < 20; ++i) EXPECT_FALSE(count_meter_unlock_clicks(quick, start + milliseconds(i * 100)));
  EXPECT_TRUE(count_meter_unlock_clicks(quick, start + milliseconds(2000)));
  EXPECT_FALSE(count_meter_unlock_clicks(quick, start + milliseconds(2100)));
  EXPECT_EQ(quick.count, 1u);
  // A clock that steps back counts as no pause at all.
  EXPECT_FALSE(count_meter_unlock_clicks(quick, start));
  EXPECT_EQ(quick.count, 2u);
}

TEST(MeterUnlockMarker, PersistCreatesAPrivateStateDirectory) {
  TempDir tmp;
  fs::path state = tmp / "xdg/state/corvanta";
  MeterUnlock unlock = load_meter_unlock(state);
  EXPECT_FALSE(meter_unlocked(unlock));
  // With the mask at 0, the 0700 modes checked below must come from the code itself and not from
  // the caller's umask.
  mode_t old_mask = ::umask(0);
  auto persisted = persist_meter_unlock(unlock);
  ::umask(old_mask);
  ASSERT_TRUE(persisted.has_value()) << persisted.error().text();
  EXPECT_TRUE(meter_unlocked(unlock));
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(tmp / "xdg"), 0700u);
  EXPECT_TRUE(meter_unlocked(load_meter_unlock(state)));

  // The marker's parent would lie below a regular file, so it can't be created. The call reports
  // the failure, yet the flag is set for this process.
  MeterUnlock blocked = load_meter_unlock(tmp / "xdg/state/corvanta/ShowMeterUnlocked/x");
  EXPECT_FALSE(persist_meter_unlock(blocked).has_value());
  EXPECT_TRUE(meter_unlocked(blocked));
}

TEST(MeterUnlockMarker, InstalledOnce) {
  TempDir tmp;
  MeterUnlock first = load_meter_unlock(tmp.path());
  install_meter_unlock(first);
  // This second call must not replace the first instance. The copy passed in earlier shares its
  // flag with first, so persisting first also shows through the installed pointer.
  install_meter_unlock(load_meter_unlock(tmp / "other"));
  ASSERT_NE(installed_meter_unlock(), nullptr);
  EXPECT_EQ(installed_meter_unlock()->marker, first.marker);
  ASSERT_TRUE(persist_meter_unlock(first).has_value());
  EXPECT_TRUE(meter_unlocked(*installed_meter_unlock()));
}

}  // namespace
}  // namespace corvanta::config
