#include "core/config/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/error.hpp"

namespace corvanta::config {

std::filesystem::path config_lock_path(const std::filesystem::path& config_path) {
  return std::filesystem::path(config_path.native() + ".lock");
}

std::expected<void, ConfigError> ensure_config_directory(const std::filesystem::path& config_path) {
  std::filesystem::path dir = config_path.parent_path();
  if (dir.empty()) return {};
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return {};
  auto fail = [&](int code) { return std::unexpected(ConfigError::io(dir.string(), os_error_text(code))); };
  // Each missing level is made 0700 (before the umask), the last one set private.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  }
  if (!std::filesystem::is_directory(dir, error)) return fail(ENOTDIR);
  if (::chmod(dir.c_str(), 0700) != 0) return fail(errno);
  return {};
}

std::expected<ConfigLock, ConfigError> ConfigLock::acquire(const std::filesystem::path& config_path) {
  std::filesystem::path path = config_lock_path(config_path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ConfigError::lock_failed(OsError::last().text()));
  ConfigLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(ConfigError::lock_failed(OsError::last().text()));
  }
  return lock;
}

ConfigLock::~ConfigLock() {
  if (fd_ && fd_->get() >= 0) ::flock(fd_->get(), LOCK_UN);
}

}  // namespace corvanta::config
