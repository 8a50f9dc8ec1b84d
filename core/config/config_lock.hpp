#pragma once
// The exclusive lock that serialises every writer of config.toml: a flock on
// "<config path>.lock", created 0600 and never removed. Blocking, without a
// time limit, so never taken on the GTK main thread.

#include <filesystem>

#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::config {

std::filesystem::path config_lock_path(const std::filesystem::path& config_path);

class ConfigLock {
 public:
  static Expected<ConfigLock, ConfigError> acquire(const std::filesystem::path& config_path);
  ConfigLock(ConfigLock&&) = default;
  ~ConfigLock();

 private:
  explicit ConfigLock(int fd) : fd_(fd) {}
  OwnedFd fd_;
};

}  // namespace corvanta::config
