/*
 * Turns an instance name into an open descriptor of its lock file, creating the directory on the
 * way and reporting each failure as a ConfigError.
 */
#include "core/config/instance_lock.hpp"

#include <fcntl.h>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/config/config_dir.hpp"
#include "core/config/instance_name.hpp"
#include "core/config/layout.hpp"

namespace corvanta::config {

Expected<OwnedFd, ConfigError> open_instance_lock(const std::filesystem::path& config_path,
                                                  std::string_view instance) {
  // Must run before the path is built: ".." would otherwise resolve to the directory above "peer".
  if (!parse_instance_name(instance)) {
    return std::unexpected(ConfigError::invalid_instance(std::string(instance)));
  }
  std::filesystem::path dir = peer_subdir_path(config_path, instance);
  TRY(ensure_config_dir(dir));
  std::filesystem::path lock = dir / "instance.lock";
  OwnedFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    return std::unexpected(ConfigError::lock_failed(IoError::last().text()));
  }
  return fd;
}

}  // namespace corvanta::config
