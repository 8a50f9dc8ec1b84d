#include "src/update/update_schedule.hpp"

namespace corvanta::update {
namespace {

// Whether the file is there and unusable: too large or not a schedule record.
// Set when the file decodes.
bool needs_quarantine(const IoResult<LimitedRead>& read, std::optional<ScheduleRecord>& decoded) {
  if (!read || read->kind == LimitedRead::Kind::Absent) return false;
  if (read->kind == LimitedRead::Kind::TooLarge) return true;
  auto record = read_schedule_record(read->content);
  if (!record) return true;
  decoded = *record;
  return false;
}

}  // namespace

ScheduleRecord load_schedule(const UpdateDir& dir, Clock& clock) {
  std::optional<ScheduleRecord> decoded;
  if (!needs_quarantine(read_update_file_limited(dir, kScheduleFile), decoded)) return decoded.value_or(ScheduleRecord{});
  auto lock = lock_update_store_within(dir, clock);
  if (!lock) return {};
  // Another process may have repaired or replaced the file meanwhile.
  // A file that cannot be moved aside is met again by the next load.
  if (needs_quarantine(read_update_file_limited(dir, kScheduleFile), decoded))
    (void)quarantine_update_file(dir, kScheduleFile, kScheduleInvalidFile);
  return {};
}

Expected<void, std::string> save_schedule(const UpdateDir& dir, bool launched_before,
                                          std::optional<uint64_t> last_check) {
  auto written = write_update_file_atomic(dir, kScheduleFile,
                                          write_schedule_record({1, launched_before, last_check}));
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace corvanta::update
