#include "core/config/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/base/owned_fd.hpp"

namespace corvanta::config {

namespace fs = std::filesystem;

IoResult<void> set_private_permissions(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return io_last();
  }
  if (::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) {
    if (errno == ENOENT) return {};
    return io_last();
  }
  return {};
}

IoResult<void> make_private_dirs(const fs::path& path) {
  if (path.empty()) return {};
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/" || part == ".") continue;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return io_last();
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return io_last();
  if (!S_ISDIR(st.st_mode)) return io_fail(IoError::os(ENOTDIR));
  return {};
}

IoResult<void> ensure_private_dir(const fs::path& path) {
  auto with_path = [&](const IoError& cause) {
    return io_fail(IoError{cause.code, "mesh configuration " + path.native() + ": " + cause.text()});
  };
  struct stat st;
  bool is_dir = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!path.empty() && !is_dir) {
    if (auto made = make_private_dirs(path); !made) return with_path(made.error());
  }
  if (auto set = set_private_permissions(path); !set) return with_path(set.error());
  return {};
}

IoResult<void> write_private_atomic(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  // The temporary name is fixed per target, so two writers of one target
  // must not overlap: one would rename the other's half-written file.
  static std::mutex writers;
  std::lock_guard lock(writers);
  TRY(make_private_dirs(dir));
  fs::path temp = target;
  temp.replace_extension("tmp");
  if (temp == target) temp += ".tmp";
  auto create = [&] {
    return OwnedFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  OwnedFd file = create();
  if (!file && errno == EEXIST) {
    // Left behind by a writer that died mid-write; it never became the target.
    ::unlink(temp.c_str());
    file = create();
  }
  if (!file) return io_last();
  auto finish = [&]() -> IoResult<void> {
    if (::fchmod(file.get(), 0600) != 0) return io_last();
    if (auto written = write_all(file.get(), bytes); !written) return io_fail(IoError::os(written.error().code));
    if (::fsync(file.get()) != 0) return io_last();
    if (::rename(temp.c_str(), target.c_str()) != 0) return io_last();
    fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    OwnedFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd || ::fsync(parent_fd.get()) != 0) return io_last();
    return {};
  };
  auto result = finish();
  if (!result) {
    file.reset();
    ::unlink(temp.c_str());
  }
  return result;
}

}  // namespace corvanta::config
