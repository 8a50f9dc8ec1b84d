/*
 * Loads the provider once as things stand; if that fails, looks at the preferences again under the
 * store lock, sets them aside when the strict decoder refuses them, and loads a second time.
 */
#include "src/update/preferences_recovery.hpp"

#include "core/update/store_records.hpp"

namespace corvanta::update {

Expected<std::unique_ptr<UpdateProvider>, ProviderError> recover_update_preferences(
    const std::filesystem::path& store, Clock& clock) {
  auto first = load_update_provider(store);
  if (first) return first;
  auto dir = open_update_dir(store);
  if (!dir) return std::unexpected(dir.error());
  auto lock = lock_update_store_within(*dir, clock);
  if (!lock) return first;
  auto read = read_update_file_limited(*dir, kPreferencesFile);
  // An absent file cannot explain the failure, so the first error stands. A kind other than Absent
  // or Content goes to quarantine undecoded.
  if (!read || read->kind == LimitedRead::Kind::Absent) return first;
  if (read->kind == LimitedRead::Kind::Content) {
    // The load's own strict decoder: a file it refuses must not be kept as valid.
    auto preference = read_preference(read->content);
    if (preference && preference->schema_version == 1) return first;
  }
  if (!quarantine_update_file(*dir, kPreferencesFile, kPreferencesInvalidFile)) return first;
  // Lock and directory are given up before the second load, which starts over from the path.
  lock->reset();
  dir->directory.reset();
  return load_update_provider(store);
}

}  // namespace corvanta::update
