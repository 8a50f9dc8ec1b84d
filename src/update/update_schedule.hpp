#pragma once
// The check schedule in the update store. Reading never fails: any unusable
// state reads as the default record, and an undecodable file is moved aside
// (under the store lock) so the next start does not trip over it again.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "core/update/store_records.hpp"
#include "src/update/update_store.hpp"

namespace corvanta::update {

ScheduleRecord load_schedule(const UpdateDir& dir, Clock& clock = SystemClock::instance());

// Writes without the store lock: every writer renames its own temporary, so
// the last rename wins whole.
Expected<void, std::string> save_schedule(const UpdateDir& dir, bool launched_before,
                                          std::optional<uint64_t> last_check);

}  // namespace corvanta::update
