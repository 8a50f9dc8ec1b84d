#pragma once
// Directories of the configuration: config.toml's own and each instance's.

#include <filesystem>

#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"

namespace corvanta::config {

// When `dir` is not empty and not an existing directory, makes it and its
// missing parents with mode 0700 and sets it private. An existing directory
// is left as it is.
Expected<void, ConfigError> ensure_config_dir(const std::filesystem::path& dir);

}  // namespace corvanta::config
