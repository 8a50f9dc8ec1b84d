#pragma once
// The hidden "detailed meter" switch: twenty quick clicks on one element
// unlock it, and a marker file in the state directory keeps it unlocked.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/clock.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::config {

struct MeterClickCounter {
  std::optional<Clock::Instant> last_click;
  uint32_t count = 0;
};

// Counts a click; true when this click is the 20th in a row with pauses of
// at most 600 ms, which unlocks the meter (the counter then starts over).
bool count_meter_unlock_clicks(MeterClickCounter& counter, Clock::Instant now);

struct MeterUnlock {
  std::optional<std::filesystem::path> marker;
  std::shared_ptr<std::atomic<bool>> unlocked = std::make_shared<std::atomic<bool>>(false);
};

// Unlocked when <state dir>/ShowMeterUnlocked exists.
MeterUnlock load_meter_unlock(const std::filesystem::path& state_dir);
bool meter_unlocked(const MeterUnlock& unlock);
// Sets the flag (for the rest of the process, whatever happens on disk) and
// creates the marker; its directory is created private (0700).
IoResult<void> persist_meter_unlock(const MeterUnlock& unlock);

// The process-wide instance, filled once at start-up; later calls are ignored.
void install_meter_unlock(MeterUnlock unlock);
// The installed instance, or nullptr before start-up filled it.
const MeterUnlock* installed_meter_unlock();

}  // namespace corvanta::config
