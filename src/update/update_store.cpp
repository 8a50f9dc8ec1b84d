/*
 * Reads, writes, locks and moves the small private files of the update store. open_update_dir
 * checks the directory once, and the other operations work relative to its descriptor, so a path
 * that is renamed or replaced later does not redirect them. Store files are opened or created only
 * under the name and ownership rules. A write fills a randomly named stage file, flushes it,
 * renames it over the target and flushes the directory, so a reader sees the old or the new
 * content whole. Callers that need exclusion hold the descriptor from lock_update_store for as
 * long as they work.
 */
#include "src/update/update_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "core/base/hex.hpp"

namespace corvanta::update {
namespace {

constexpr auto kDirectoryRule = "update directory must be owned by this user and mode 0700";
constexpr auto kFileRule = "update file must be private, regular and singly linked";
constexpr auto kOverCap = "update state over cap";
constexpr auto kLockRetry = std::chrono::milliseconds(20);

IoResult<void> sync_fd(int fd) {
  if (::fsync(fd) != 0) return io_last();
  return {};
}

// Reads to the end of `fd` but keeps at most `cap` bytes; the caller tells
// "more than it wanted" by asking for one byte more than its limit.
IoResult<std::string> read_up_to(int fd, size_t cap) {
  std::string bytes;
  std::array<char, 8192> buffer;
  while (bytes.size() < cap) {
    // Keeps the last read from passing the cap: with a cap of 10000, a full first read of 8192
    // leaves 1808 to ask for.
    size_t want = std::min(buffer.size(), cap - bytes.size());
    ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  return bytes;
}

IoResult<std::string> stage_name() {
  OwnedFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!random) return io_last();
  std::array<unsigned char, 16> bytes;
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::read(random.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // An end of file sets no errno, so a short source is reported as EIO rather than with a stale
    // code.
    if (got <= 0) return got < 0 ? io_last() : io_fail(IoError::os(EIO));
    filled += static_cast<size_t>(got);
  }
  return std::string(kStageFilePrefix) + hex::encode(bytes);
}

}  // namespace

IoResult<UpdateDir> open_update_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return io_last();
  OwnedFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!directory) return io_last();
  uid_t owner = ::geteuid();
  struct stat st {};
  // Looks at the opened descriptor, not the path, so the directory that is checked is the one that
  // is used.
  if (::fstat(directory.get(), &st) != 0) return io_last();
  if (st.st_uid != owner || (st.st_mode & 0777) != 0700) return io_fail(IoError::other(kDirectoryRule));
  return UpdateDir{std::move(directory), static_cast<uint32_t>(owner)};
}

IoResult<void> check_update_filename(std::string_view name) {
  // A name with a zero byte would be cut short as a C string and reach a different file.
  if (name.find('\0') != std::string_view::npos) return io_fail(IoError::os(EINVAL));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return io_fail(IoError::other("invalid update filename"));
  return {};
}

IoResult<OwnedFd> open_update_file(const UpdateDir& dir, std::string_view name) {
  TRY(check_update_filename(name));
  std::string file(name);
  // Non-blocking, so a FIFO or a device planted at the name cannot hold the
  // opener (and with it the store lock) before its type is refused below.
  OwnedFd fd(::openat(dir.directory.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return io_last();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_last();
  // The mode must be exactly 0600: 0400 is refused just like 0644. A link count above 1 means the
  // same file has another name as well.
  if (st.st_nlink != 1 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600 || st.st_uid != dir.owner)
    return io_fail(IoError::other(kFileRule));
  return fd;
}

IoResult<OwnedFd> create_update_file(const UpdateDir& dir, std::string_view name) {
  TRY(check_update_filename(name));
  std::string file(name);
  // O_EXCL fails with EEXIST on any entry at that name, a symlink included, so the descriptor
  // belongs to a new file.
  OwnedFd fd(::openat(dir.directory.get(), file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return io_last();
  // The umask may have taken bits away; the store wants exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0) return io_last();
  return fd;
}

IoResult<void> remove_update_file(const UpdateDir& dir, std::string_view name) {
  TRY(check_update_filename(name));
  std::string file(name);
  if (::unlinkat(dir.directory.get(), file.c_str(), 0) != 0) return io_last();
  return sync_fd(dir.directory.get());
}

IoResult<OwnedFd> lock_update_store(const UpdateDir& dir) {
  auto created = create_update_file(dir, kPackageLockFile);
  OwnedFd fd;
  if (created) {
    fd = std::move(*created);
  } else if (created.error().code == EEXIST && created.error().message.empty()) {
    fd = TRY(open_update_file(dir, kPackageLockFile));
  } else {
    return io_fail(created.error());
  }
  // Does not wait: a lock held elsewhere fails with EWOULDBLOCK at once. Closing the returned
  // descriptor gives the lock up.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return io_last();
  }
  return fd;
}

IoResult<OwnedFd> lock_update_store_within(const UpdateDir& dir, Clock& clock, Clock::Duration patience) {
  Deadline deadline(clock, patience);
  while (true) {
    auto lock = lock_update_store(dir);
    // Only a plain EWOULDBLOCK is tried again. The deadline is read after the attempt, so even no
    // patience gives one try.
    if (lock || lock.error().code != EWOULDBLOCK || !lock.error().message.empty() || deadline.expired()) return lock;
    clock.sleep_for(kLockRetry);
  }
}

IoResult<std::optional<std::string>> read_update_file(const UpdateDir& dir, std::string_view name, size_t limit) {
  auto fd = open_update_file(dir, name);
  if (!fd) {
    if (fd.error().not_found()) return std::optional<std::string>();
    return io_fail(fd.error());
  }
  // The extra byte tells full from too large: with a limit of 100, 100 bytes pass and a longer
  // file yields 101.
  std::string bytes = TRY(read_up_to(fd->get(), limit + 1));
  if (bytes.size() > limit) return io_fail(IoError::other(kOverCap));
  return std::optional<std::string>(std::move(bytes));
}

IoResult<void> write_update_file_atomic(const UpdateDir& dir, std::string_view target,
                                        const UpdateContentWriter& write_content) {
  std::string stage = TRY(stage_name());
  OwnedFd fd = TRY(create_update_file(dir, stage));
  // Gathers all failures up to the rename, so one place below removes the stage.
  auto written = [&]() -> IoResult<void> {
    TRY(write_content(fd.get()));
    // Flushed before the rename, or a crash could leave the target name on content that never
    // reached the disk.
    TRY(sync_fd(fd.get()));
    TRY(check_update_filename(target));
    std::string target_name(target);
    if (::renameat(dir.directory.get(), stage.c_str(), dir.directory.get(), target_name.c_str()) != 0)
      return io_last();
    return {};
  }();
  if (!written) {
    // The write's failure is the answer, whether or not its stage goes.
    (void)remove_update_file(dir, stage);
    return written;
  }
  // The new file is in place even when this flush fails; the caller still
  // learns that it may not survive a crash.
  return sync_fd(dir.directory.get());
}

IoResult<void> write_update_file_atomic(const UpdateDir& dir, std::string_view target, std::string_view bytes) {
  return write_update_file_atomic(dir, target, [bytes](int fd) -> IoResult<void> {
    auto written = write_all(fd, bytes);
    if (!written) return io_fail(IoError::os(written.error().code));
    return {};
  });
}

IoResult<UpdateFileProcPath> update_file_proc_path(const UpdateDir& dir, std::string_view name) {
  TRY(check_update_filename(name));
  // The lowest number allowed is 3, which keeps the duplicate off the standard streams. The path
  // names this descriptor, so it works only while the returned duplicate is open.
  OwnedFd duplicate(::fcntl(dir.directory.get(), F_DUPFD_CLOEXEC, 3));
  if (!duplicate) return io_last();
  std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(duplicate.get()) + "/" +
                     std::string(name);
  return UpdateFileProcPath{std::move(duplicate), std::move(path)};
}

IoResult<LimitedRead> read_update_file_limited(const UpdateDir& dir, std::string_view name) {
  auto fd = open_update_file(dir, name);
  if (!fd) {
    if (fd.error().not_found()) return LimitedRead{};
    return io_fail(fd.error());
  }
  std::string bytes = TRY(read_up_to(fd->get(), kSmallRecordLimit + 1));
  // Too large is a result here and not an error, so a caller can tell it from a failed read and
  // move the file aside.
  if (bytes.size() > kSmallRecordLimit) return LimitedRead{LimitedRead::Kind::TooLarge, {}};
  return LimitedRead{LimitedRead::Kind::Content, std::move(bytes)};
}

IoResult<void> quarantine_update_file(const UpdateDir& dir, std::string_view name, std::string_view new_name) {
  TRY(check_update_filename(name));
  TRY(check_update_filename(new_name));
  std::string from(name), to(new_name);
  int directory = dir.directory.get();
  if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0) {
    // An older copy of another type (a directory moved aside before, or a
    // file where a directory is moved now) cannot be replaced by a rename.
    if (errno != EISDIR && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) return io_last();
    // Tries the old copy as a file, then as a directory. AT_REMOVEDIR removes only an empty one;
    // otherwise the call fails and the source keeps its name.
    if (::unlinkat(directory, to.c_str(), 0) != 0 &&
        (errno != EISDIR || ::unlinkat(directory, to.c_str(), AT_REMOVEDIR) != 0))
      return io_last();
    if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0) return io_last();
  }
  return sync_fd(directory);
}

}  // namespace corvanta::update
