#pragma once
// A bounded, private, human-readable record of the daemon-program runs made
// during enrollment (join.log in the state directory, with one previous
// generation kept as join.log.1).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"

namespace corvanta::config {

inline constexpr uint64_t kCommandLogCap = 524'288;

struct CommandLog {
  std::filesystem::path path;
  uint64_t cap = kCommandLogCap;
};

// <state dir>/join.log with the standard cap.
CommandLog command_log_in(const std::filesystem::path& state_dir);

// "1970-01-01T00:00:00Z" form of a wall-clock time in UTC; times before the
// epoch count as the epoch.
std::string command_log_timestamp(Clock::WallTime time);

// The entry text: a header, then the trimmed output and error streams when
// they are not empty, with secret-bearing lines redacted.
std::string command_log_entry(std::string_view instance, int32_t status, std::string_view out,
                              std::string_view err, Clock::WallTime time);

// Appends one entry stamped with the current time. Never reports failures.
void append_command_log(const CommandLog& log, std::string_view instance, int32_t status, std::string_view out,
                        std::string_view err);
void write_command_log_entry(const CommandLog& log, std::string_view instance, int32_t status,
                             std::string_view out, std::string_view err, Clock::WallTime time);

}  // namespace corvanta::config
