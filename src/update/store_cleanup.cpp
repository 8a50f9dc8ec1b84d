/*
 * Goes through one listing of the store directory while holding the store lock and sorts entries
 * by name. A package file is removed unless the pending record names it; an installation directory
 * goes to a helper that tests its flock before emptying it; other names are passed over. The
 * pending record is read before the loop, because its result decides whether packages may go at
 * all.
 */
#include "src/update/store_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/update/package_metadata.hpp"
#include "core/update/store_records.hpp"

namespace corvanta::update {
namespace {

bool is_lower_hex_of_length(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Names in the directory, without "." and "..". Read through a descriptor of
// its own, so the shared one's position (and any lock on it) stays as it was.
IoResult<std::vector<std::string>> list_store_dir_names(int fd) {
  int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return io_last();
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    // Saved before close, which may overwrite errno.
    IoError error = IoError::last();
    ::close(own);
    return io_fail(error);
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call and copied before closedir.
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (!entry) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  ::closedir(listing);
  if (error != 0) return io_fail(IoError::os(error));
  return names;
}

// `known` separates two empty results: without a pending file it is true and no package is wanted;
// with an unreadable file, or a schema version other than 1, it is false and packages must stay.
std::optional<std::string> pending_package(const UpdateDir& dir, bool& known) {
  known = false;
  auto bytes = read_update_file(dir, kPendingFile, kPendingRecordLimit);
  if (!bytes) return std::nullopt;
  known = true;
  if (!*bytes) return std::nullopt;
  auto record = read_pending_record(**bytes);
  if (!record || record->schema_version != 1) {
    known = false;
    return std::nullopt;
  }
  return package_file_name(record->release);
}

// An installation directory whose creator no longer holds its lock: its
// package copy goes, then the directory. Anything else inside keeps it.
IoResult<void> remove_abandoned_install_dir(const UpdateDir& dir, const std::string& name) {
  OwnedFd install(
      ::openat(dir.directory.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // An entry that has vanished, is not a directory or is a symbolic link leaves nothing to do here
  // and is no failure.
  if (!install) return (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) ? IoResult<void>{} : io_last();
  struct stat st {};
  if (::fstat(install.get(), &st) != 0) return io_last();
  if (st.st_uid != dir.owner) return {};
  // Never waits: EWOULDBLOCK means the creator still holds the lock. Once taken, the lock is kept
  // by `install` until this function returns.
  if (::flock(install.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? IoResult<void>{} : io_last();
  for (const auto& entry : TRY(list_store_dir_names(install.get()))) {
    if (is_package_file_name(entry) && ::unlinkat(install.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
      return io_last();
  }
  if (::unlinkat(dir.directory.get(), name.c_str(), AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? IoResult<void>{} : io_last();
  // Syncs the parent directory, since that is where the removed entry was recorded.
  if (::fsync(dir.directory.get()) != 0) return io_last();
  return {};
}

}  // namespace

bool is_package_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "package-";
  // The 65 is 64 digits and the dot. With the 8 characters of the prefix, names under 73 are
  // refused, so reading index 72 below stays in range.
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + 65) return false;
  if (!is_lower_hex_of_length(name.substr(kPrefix.size(), 64), 64) || name[kPrefix.size() + 64] != '.') return false;
  std::string_view extension = name.substr(kPrefix.size() + 65);
  for (PackageFormat format : {PackageFormat::deb, PackageFormat::rpm, PackageFormat::arch})
    if (extension == package_file_extension(format)) return true;
  return false;
}

bool is_install_dir_name(std::string_view name) {
  return name.starts_with(kInstallDirPrefix) && is_lower_hex_of_length(name.substr(kInstallDirPrefix.size()), 32);
}

IoResult<void> clean_update_store(const UpdateDir& dir) {
  OwnedFd lock = TRY(lock_update_store(dir));
  bool packages_known = false;
  std::optional<std::string> kept = pending_package(dir, packages_known);
  std::optional<IoError> first_failure;
  auto note = [&first_failure](const IoResult<void>& result) {
    if (!result && !first_failure) first_failure = result.error();
  };
  for (const auto& name : TRY(list_store_dir_names(dir.directory.get()))) {
    // An empty `kept` differs from every name, so with nothing pending all package files go.
    if (packages_known && is_package_file_name(name) && name != kept) {
      auto removed = remove_update_file(dir, name);
      if (!removed && !removed.error().not_found()) note(removed);
    } else if (is_install_dir_name(name)) {
      note(remove_abandoned_install_dir(dir, name));
    }
  }
  if (first_failure) return io_fail(*first_failure);
  return {};
}

}  // namespace corvanta::update
