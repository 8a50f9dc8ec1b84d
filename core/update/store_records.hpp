#pragma once
// The JSON records the update store keeps: the automatic-checks choice, the
// check schedule and the downloaded release waiting to be installed. Written
// compactly with keys in declared order; read strictly (unknown keys skipped,
// missing, repeated or mistyped keys refused).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/update/release.hpp"

namespace corvanta::update {

struct Preference {
  uint32_t schema_version = 1;
  bool automatic_checks = false;
  friend bool operator==(const Preference&, const Preference&) = default;
};

struct ScheduleRecord {
  uint32_t schema_version = 1;
  bool launched_before = false;
  std::optional<uint64_t> last_check;  // seconds since the Unix epoch
  friend bool operator==(const ScheduleRecord&, const ScheduleRecord&) = default;
};

// Which file a stored package is, so a swapped file is noticed.
struct ArtifactIdentity {
  uint32_t owner = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const ArtifactIdentity&, const ArtifactIdentity&) = default;
};

struct PendingRecord {
  uint32_t schema_version = 1;
  Release release;
  ArtifactIdentity identity;
  uint64_t package_generation = 0;
  friend bool operator==(const PendingRecord&, const PendingRecord&) = default;
};

// The error texts are for logs only.
std::string write_preference(const Preference& record);
Expected<Preference, std::string> read_preference(std::string_view bytes);

std::string write_schedule_record(const ScheduleRecord& record);
// A missing `last_check` reads as null; `schema_version` is read, not judged.
Expected<ScheduleRecord, std::string> read_schedule_record(std::string_view bytes);

std::string write_pending_record(const PendingRecord& record);
Expected<PendingRecord, std::string> read_pending_record(std::string_view bytes);

}  // namespace corvanta::update
