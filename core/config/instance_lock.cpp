#include "core/config/instance_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/config/instance_name.hpp"
#include "core/config/layout.hpp"
#include "core/config/private_files.hpp"

namespace corvanta::config {

std::expected<OwnedFd, ConfigError> open_instance_lock(const std::filesystem::path& config_path,
                                                       std::string_view instance) {
  if (!parse_instance_name(instance)) {
    return std::unexpected(ConfigError::invalid_instance(std::string(instance)));
  }
  std::filesystem::path dir = peer_subdir_path(config_path, instance);
  struct stat st;
  bool exists = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!dir.empty() && !exists) {
    auto made = make_private_dirs(dir);
    if (made) made = set_private_permissions(dir);
    if (!made) return std::unexpected(ConfigError::io(dir.native(), made.error().text()));
  }
  std::filesystem::path lock = dir / "instance.lock";
  OwnedFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    return std::unexpected(ConfigError::lock_failed(IoError::last().text()));
  }
  return fd;
}

}  // namespace corvanta::config
