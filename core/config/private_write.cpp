/*
 * Replaces a file by writing a complete temporary in the same directory and renaming it over the
 * target, so the target name leads to the old content or the new, not to a partial write. Names
 * are resolved against an open directory descriptor. Dotted temporary names carry the writer's
 * pid, which the cleanup of stale files parses back out, so the code that builds the name and the
 * code that parses it must change together. Short names do not match that parser and are left
 * alone by the cleanup.
 */
#include "core/config/private_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "core/base/owned_fd.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::config {
namespace {

// Shared by both name forms; the atomic increment gives concurrent threads different values.
std::atomic<uint64_t> temp_counter{0};

std::string short_temp_name() {
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
}

// The pid of a Dotted temporary of `name`, if `entry` is one.
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view name) {
  std::string prefix = "." + std::string(name) + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return std::nullopt;
  // For the name `a`, ".a.12.5.0.tmp" leaves "12.5.0" and so pid 12. In ".a.tmp" prefix and suffix
  // share a dot and the length wraps around, but substr clamps it to "tmp", whose letters are
  // refused below.
  std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  // <pid>.<nanoseconds>.<counter>, all decimal
  size_t dots = 0;
  for (char c : rest) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (dots != 2) return std::nullopt;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // With two dots present and only digits besides, parsing stops at a dot inside `rest`, so
  // reading `*end` stays in range. A pid too large for the type is an error here.
  if (error != std::errc() || *end != '.' || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to someone
// else. A pid that has been reused counts as running, which keeps the file.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string private_temp_name(const std::filesystem::path& target) {
  std::string name = utf8::lossy(target.filename().native());
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count; a minus sign in the name would make
  // temp_writer refuse it.
  uint64_t stamp = nanos > 0 ? static_cast<uint64_t>(nanos) : 0;
  return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(stamp) + "." +
         std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

IoResult<void> replace_file_at(int dir, const std::string& name, std::initializer_list<std::string_view> parts,
                               const PrivateWritePolicy& policy) {
  if (policy.limit) {
    size_t total = 0;
    for (std::string_view part : parts) total += part.size();
    if (total > *policy.limit) return io_fail(IoError::other(std::string(kPrivateFileOverLimit)));
  }
  const std::string temp =
      policy.temp_name == PrivateWritePolicy::TempName::Dotted ? private_temp_name(name) : short_temp_name();
  OwnedFd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return io_last();
  auto finish = [&]() -> IoResult<void> {
    if (policy.require_own_temp) {
      struct stat st;
      if (::fstat(file.get(), &st) != 0) return io_last();
      if (st.st_uid != ::geteuid()) return io_fail(IoError::denied("temporary file is not owned by this user"));
    }
    // The mode given to openat is reduced by the umask; this makes it exactly 0600.
    if (::fchmod(file.get(), 0600) != 0) return io_last();
    for (std::string_view part : parts) {
      if (auto written = write_all(file.get(), part); !written) return io_fail(IoError::os(written.error().code));
    }
    // Flushed before the rename, so that a crash cannot leave the target name on content that
    // never reached the disk.
    if (::fsync(file.get()) != 0) return io_last();
    // Ownership is given up first, so the descriptor is not closed a second time. A failed close
    // stops the call while the target is still untouched.
    if (::close(file.release()) != 0) return io_last();
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return io_last();
    // By now the new content is in place, so an error here does not mean that the old file
    // survived.
    if (policy.sync_directory && ::fsync(dir) != 0) return io_last();
    return {};
  };
  auto result = finish();
  if (!result) {
    file.reset();
    // The name is this call's own (created exclusively above, unique to this
    // process and call), so removing it can never take another writer's file.
    ::unlinkat(dir, temp.c_str(), 0);
  }
  return result;
}

void remove_stale_temporaries(int dir, std::string_view name) {
  // A second descriptor is opened because the listing takes it over and closes it, while `dir`
  // remains the caller's.
  int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing)) {
    auto writer = temp_writer(entry->d_name, name);
    // Temporaries of this process are skipped, since another thread may be in the middle of
    // writing one.
    if (!writer || *writer == self || process_runs(*writer)) continue;
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace corvanta::config
