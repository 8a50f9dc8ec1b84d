#pragma once
// The update store: the private directory where the updater keeps its records
// and downloaded packages. Everything is reached relative to one open
// directory descriptor, no symbolic link is ever followed, every file is
// exactly 0600 with one link and the store owner as owner, and every
// replacement is a flushed temporary renamed over its target.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::update {

inline constexpr std::string_view kPackageLockFile = "package.lock";
inline constexpr std::string_view kPreferencesFile = "preferences.json";
inline constexpr std::string_view kPreferencesInvalidFile = "preferences.invalid";
inline constexpr std::string_view kScheduleFile = "schedule.json";
inline constexpr std::string_view kScheduleInvalidFile = "schedule.invalid";
inline constexpr std::string_view kPendingFile = "pending.json";
inline constexpr std::string_view kAttemptFile = "attempt.json";

// Read limits of the records.
inline constexpr size_t kSmallRecordLimit = 4096;
inline constexpr size_t kPendingRecordLimit = 69632;

inline constexpr std::string_view kStageFilePrefix = "stage-";
// A private directory of one installation, "install-<32 hex>". Its creator
// holds an flock on it for as long as the installation may read it, so one
// that can be locked was left by a process that is gone.
inline constexpr std::string_view kInstallDirPrefix = "install-";

// A store handle, shared read-only by the threads of its owner.
struct UpdateDir {
  OwnedFd directory;
  uint32_t owner = 0;  // the effective uid when the directory was opened
};

// Creates the directory (mode 0700, not its parents) when missing and opens
// it without following a link; it must be owned by this user with mode 0700.
IoResult<UpdateDir> open_update_dir(const std::filesystem::path& path);

// A single file name: not empty, ".", ".." or holding "/" or NUL.
IoResult<void> check_update_filename(std::string_view name);

// A private store file for reading; a missing file is the system's not-found error.
IoResult<OwnedFd> open_update_file(const UpdateDir& dir, std::string_view name);

// A new 0600 file for reading and writing; an existing name is the system's
// already-exists error.
IoResult<OwnedFd> create_update_file(const UpdateDir& dir, std::string_view name);

// Unlinks the name and flushes the directory.
IoResult<void> remove_update_file(const UpdateDir& dir, std::string_view name);

// `package.lock` holding an exclusive flock, taken without waiting: a lock
// held elsewhere is the system's would-block error. Closing releases it.
IoResult<OwnedFd> lock_update_store(const UpdateDir& dir);

// As `lock_update_store`, retrying every 20 ms while the lock is held
// elsewhere, for at most `patience` from the first attempt.
IoResult<OwnedFd> lock_update_store_within(const UpdateDir& dir, Clock& clock,
                                           Clock::Duration patience = std::chrono::milliseconds(500));

// The whole file, nothing when it does not exist, or "update state over cap"
// when it holds more than `limit` bytes.
IoResult<std::optional<std::string>> read_update_file(const UpdateDir& dir, std::string_view name, size_t limit);

// Fills the temporary file through its descriptor.
using UpdateContentWriter = std::function<IoResult<void>(int fd)>;

// Replaces or creates `target`: content into a fresh "stage-<32 hex>" file,
// flushed, renamed over the target, then the directory flushed. On failure
// the target is unchanged and the temporary removed.
IoResult<void> write_update_file_atomic(const UpdateDir& dir, std::string_view target,
                                        const UpdateContentWriter& write_content);
IoResult<void> write_update_file_atomic(const UpdateDir& dir, std::string_view target, std::string_view bytes);

// A path another program can open the store file by, valid while `directory`
// (a duplicate of the store's descriptor) stays open.
struct UpdateFileProcPath {
  OwnedFd directory;
  std::string path;  // "/proc/<pid>/fd/<dup>/<name>"
};
IoResult<UpdateFileProcPath> update_file_proc_path(const UpdateDir& dir, std::string_view name);

// A small record file as read for recovery.
struct LimitedRead {
  enum class Kind { Absent, TooLarge, Content };
  Kind kind = Kind::Absent;
  std::string content;
};
// Reads at most 4097 bytes of a file that passes `open_update_file`.
IoResult<LimitedRead> read_update_file_limited(const UpdateDir& dir, std::string_view name);

// Moves whatever is at `name` aside to `new_name` by one rename, replacing an
// older one, and flushes the directory. Nothing is opened or copied, so a
// file that cannot be opened, or a large one, moves as easily as any other.
IoResult<void> quarantine_update_file(const UpdateDir& dir, std::string_view name, std::string_view new_name);

}  // namespace corvanta::update
