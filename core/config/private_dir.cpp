#include "core/config/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/config/private_write.hpp"

namespace corvanta::config {

namespace {

IoError invalid(std::string text) { return IoError{EINVAL, std::move(text)}; }

// The components of a path; the root, empty components and "." are skipped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t end = path.find('/');
    std::string_view part = path.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

IoResult<OwnedFd> open_private_dir(std::string_view path, bool create) {
  if (!path.starts_with('/')) return io_fail(invalid("absolute directory required"));
  auto parts = components(path);
  // The whole path is checked before anything is opened or created.
  for (std::string_view part : parts) {
    if (part == "..") return io_fail(invalid("non-normal directory component"));
    if (part.find('\0') != std::string_view::npos) return io_fail(invalid("NUL path"));
  }
  OwnedFd current(::open("/", kPrivateDirOpenFlags));
  if (!current) return io_last();
  for (std::string_view part : parts) {
    std::string name(part);
    if (create && ::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return io_last();
    OwnedFd next(::openat(current.get(), name.c_str(), kPrivateDirOpenFlags));
    if (!next) return io_last();
    current = std::move(next);
  }
  return current;
}

IoResult<void> check_private_dir_owner(std::string_view path) {
  OwnedFd dir = TRY(open_private_dir(path, true));
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return io_last();
  if ((st.st_mode & 07777) != 0700 || st.st_uid != ::geteuid()) {
    return io_fail(IoError::denied("directory must be owned by this user with mode 0700"));
  }
  return {};
}

IoResult<OwnedFd> open_cli_executable(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() && !path.starts_with('/')) return io_fail(invalid("executable parent missing"));
  if (parts.empty() || parts.back() == "..") return io_fail(invalid("executable name missing"));
  std::string parent = path.starts_with('/') ? "/" : "";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parent.append(parts[i]);
    parent += '/';
  }
  OwnedFd dir = TRY(open_private_dir(parent, false));
  std::string_view name = parts.back();
  if (name.find('\0') != std::string_view::npos) return io_fail(invalid("NUL path"));
  const IoError unsafe = IoError::denied("unsafe CLI executable");
  std::string name_text(name);
  OwnedFd file(::openat(dir.get(), name_text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    int error = errno;
    struct stat entry;
    if (::fstatat(dir.get(), name_text.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
      return io_fail(unsafe);
    }
    return io_fail(IoError::os(error));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return io_last();
  bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
  if (!S_ISREG(st.st_mode) || !owner_ok || (st.st_mode & 06022) != 0 || (st.st_mode & 0111) == 0) {
    return io_fail(unsafe);
  }
  return file;
}

IoResult<std::string> check_private_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return io_fail(invalid("invalid filename"));
  }
  if (name.find('\0') != std::string_view::npos) return io_fail(invalid("NUL path"));
  return std::string(name);
}

IoResult<void> replace_private_file_at(int dir, std::string_view name, std::string_view bytes, size_t limit) {
  if (bytes.size() > limit) return io_fail(IoError::other("private file exceeds limit"));
  std::string target = TRY(check_private_file_name(name));
  return config::replace_file_at(dir, target, {bytes}, config::kAppFileWrite);
}

IoResult<void> remove_private_file_at(int dir, std::string_view name) {
  std::string target = TRY(check_private_file_name(name));
  if (::unlinkat(dir, target.c_str(), 0) != 0 && errno != ENOENT) return io_last();
  if (::fsync(dir) != 0) return io_last();
  return {};
}

}  // namespace corvanta::config
