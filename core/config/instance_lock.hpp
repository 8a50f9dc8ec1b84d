#pragma once
// The starter lock file of an instance directory. Whoever starts a mesh's
// daemon holds a lock on it, so another starter can see it is busy.

#include <filesystem>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/owned_fd.hpp"
#include "core/config/config_error.hpp"

namespace corvanta::config {

// Opens (creating with mode 0600, never truncating) instance.lock in the
// instance's directory next to the configuration file. The caller locks it.
Expected<OwnedFd, ConfigError> open_instance_lock(const std::filesystem::path& config_path,
                                                  std::string_view instance);

}  // namespace corvanta::config
