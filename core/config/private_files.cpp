#include "core/config/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/owned_fd.hpp"
#include "core/config/private_write.hpp"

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
  TRY(make_private_dirs(dir));
  fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  OwnedFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return io_last();
  remove_stale_temporaries(parent_fd.get(), target.filename().native());
  return replace_file_at(parent_fd.get(), target.filename().native(), {bytes}, kRecordWrite);
}

}  // namespace corvanta::config
