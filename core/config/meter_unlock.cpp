/*
 * Counts quick clicks until they unlock the meter, and remembers the unlock in a shared flag and a
 * marker file. Loading sets the flag from the marker's existence, and persisting sets the flag
 * before it touches the disk. Copies of a MeterUnlock share one flag, so persisting through a copy
 * also changes what the installed instance reports.
 */
#include "core/config/meter_unlock.hpp"

#include <fcntl.h>
#include <sys/stat.h>


#include "core/base/owned_fd.hpp"
#include "core/config/private_files.hpp"

namespace corvanta::config {

namespace {

constexpr auto kClickPause = std::chrono::milliseconds(600);
constexpr uint32_t kUnlockClicks = 20;

}  // namespace

bool count_meter_unlock_clicks(MeterClickCounter& counter, Clock::Instant now) {
  if (counter.last_click) {
    // A step back in time is taken as a zero pause; it continues the run and moves last_click back
    // to the earlier instant.
    auto pause = now > *counter.last_click ? now - *counter.last_click : Clock::Duration::zero();
    if (pause <= kClickPause) {
      counter.count += 1;
      counter.last_click = now;
      if (counter.count >= kUnlockClicks) {
        counter = MeterClickCounter{};
        return true;
      }
      return false;
    }
  }
  counter.count = 1;
  counter.last_click = now;
  return false;
}

MeterUnlock load_meter_unlock(const std::filesystem::path& state_dir) {
  MeterUnlock unlock;
  unlock.marker = state_dir / "ShowMeterUnlocked";
  struct stat st;
  unlock.unlocked->store(::stat(unlock.marker->c_str(), &st) == 0);
  return unlock;
}

bool meter_unlocked(const MeterUnlock& unlock) { return unlock.unlocked->load(); }

IoResult<void> persist_meter_unlock(const MeterUnlock& unlock) {
  unlock.unlocked->store(true);
  // Without a marker path the unlock lasts for this process, and that counts as success.
  if (!unlock.marker) return {};
  // The state directory also holds the command log, which is written only
  // while the directory is private; never create it with a wider mode.
  TRY(make_private_dirs(unlock.marker->parent_path()));
  OwnedFd marker(::open(unlock.marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!marker) return io_last();
  return {};
}

namespace {

// Lives for the rest of the process once installed.
std::atomic<const MeterUnlock*> installed{nullptr};

}  // namespace

void install_meter_unlock(MeterUnlock unlock) {
  auto fresh = std::make_unique<MeterUnlock>(std::move(unlock));
  const MeterUnlock* expected = nullptr;
  // The exchange succeeds for one caller, whose object is released from the unique_ptr and never
  // freed. A later caller keeps ownership, so its object is destroyed on return.
  if (installed.compare_exchange_strong(expected, fresh.get())) fresh.release();
}

const MeterUnlock* installed_meter_unlock() { return installed.load(); }

}  // namespace corvanta::config
