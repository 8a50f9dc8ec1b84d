/*
 * Formats a record of one program run and appends it to a log file of limited size.
 * append_command_log supplies the current time and passes on to write_command_log_entry, which
 * builds the text and then, under one lock, prepares the folder, rotates a file past its cap and
 * appends.
 */
#include "core/config/command_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <variant>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/base/sync.hpp"
#include "core/base/unicode_space.hpp"
#include "core/config/private_files.hpp"
#include "core/rules/daemon_log_redaction.hpp"

namespace corvanta::config {

namespace {

// One lock for every command log of the process, so entries never interleave.
Mutex<std::monostate> command_log_lock;

void append_section(std::string& entry, const char* name, std::string_view stream) {
  // Trimming comes before the empty check so that a stream of nothing but white space leaves no
  // heading.
  std::string_view trimmed = trim_unicode_space(stream);
  if (trimmed.empty()) return;
  // Daemon output can carry passwords, invite links and key material.
  entry.append("--- ").append(name).append("\n").append(rules::redact_daemon_text(trimmed)).append("\n");
}

}  // namespace

CommandLog command_log_in(const std::filesystem::path& state_dir) { return CommandLog{state_dir / "join.log"}; }

std::string command_log_timestamp(Clock::WallTime time) {
  using namespace std::chrono;
  // floor drops fractions of a second instead of rounding up. The clamp has to follow it, before
  // the split into a calendar date.
  auto seconds = floor<std::chrono::seconds>(time).time_since_epoch();
  if (seconds.count() < 0) seconds = std::chrono::seconds(0);
  sys_seconds at{seconds};
  // Splits the time into whole days and a rest: 951'782'400 seconds are exactly 11'016 days,
  // giving 2000-02-29 and a clock of 00:00:00.
  auto day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss clock{at - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u%c%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), 'T',
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::string command_log_entry(std::string_view instance, int32_t status, std::string_view out,
                              std::string_view err, Clock::WallTime time) {
  std::string entry = "=== " + command_log_timestamp(time) + " instance=" + std::string(instance) +
                      " exit=" + std::to_string(status) + "\n";
  append_section(entry, "stdout", out);
  append_section(entry, "stderr", err);
  return entry;
}

void append_command_log(const CommandLog& log, std::string_view instance, int32_t status, std::string_view out,
                        std::string_view err) {
  write_command_log_entry(log, instance, status, out, err, SystemClock::instance().wall_now());
}

void write_command_log_entry(const CommandLog& log, std::string_view instance, int32_t status,
                             std::string_view out, std::string_view err, Clock::WallTime time) {
  // Built before the lock is taken, so formatting and redaction do not hold up other threads.
  const std::string entry = command_log_entry(instance, status, out, err, time);
  // Held until the function returns, so that the size check, the renaming and the append act as
  // one step among the threads of this process.
  auto guard = command_log_lock.lock_ignoring_poison();
  // The log is best effort: no command's outcome depends on it. Without the
  // folder, the open below fails and nothing is written.
  (void)config::ensure_private_dir(log.path.parent_path());
  struct stat st;
  // The size is checked before writing, so a file at or just under the cap still takes one more
  // entry and is rotated by the next call. With no file yet, stat fails and rotation is skipped.
  if (::stat(log.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > log.cap) {
    std::string previous = log.path.native() + ".1";
    ::unlink(previous.c_str());
    ::rename(log.path.c_str(), previous.c_str());
  }
  // O_NOFOLLOW makes the open fail when the log path itself is a symbolic link. The mode 0600
  // applies only when the file is created here.
  OwnedFd file(::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return;
  (void)write_all(file.get(), entry);  // best effort, as above
}

}  // namespace corvanta::config
