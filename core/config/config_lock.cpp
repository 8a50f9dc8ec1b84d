/*
 * Holds an exclusive flock on a side file from a successful acquire until the ConfigLock is
 * destroyed.
 */
#include "core/config/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::config {

// The lock needs its own file: a save replaces config.toml by rename, and a flock on the old file
// would not exclude a writer that opens the new one.
std::filesystem::path config_lock_path(const std::filesystem::path& config_path) {
  return std::filesystem::path(config_path.native() + ".lock");
}

Expected<ConfigLock, ConfigError> ConfigLock::acquire(const std::filesystem::path& config_path) {
  std::filesystem::path path = config_lock_path(config_path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ConfigError::lock_failed(IoError::last().text()));
  // Takes ownership before the wait, so the error return below closes the descriptor.
  ConfigLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(ConfigError::lock_failed(IoError::last().text()));
  }
  return lock;
}

ConfigLock::~ConfigLock() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace corvanta::config
