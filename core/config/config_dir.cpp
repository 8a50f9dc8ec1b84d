/*
 * Creates a missing configuration directory privately, and does nothing for an empty path or an
 * existing directory.
 */
#include "core/config/config_dir.hpp"

#include <sys/stat.h>

#include "core/config/private_files.hpp"

namespace corvanta::config {

Expected<void, ConfigError> ensure_config_dir(const std::filesystem::path& dir) {
  struct stat st;
  if (dir.empty() || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
  auto made = make_private_dirs(dir);
  // Permissions are set only after creation succeeded, so made holds the first error.
  if (made) made = set_private_permissions(dir);
  if (!made) return std::unexpected(ConfigError::io(dir.native(), made.error().text()));
  return {};
}

}  // namespace corvanta::config
