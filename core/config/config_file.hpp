#pragma once
// Reading and replacing config.toml: UTF-8 with an optional byte-order mark,
// replaced through a private temporary file, a symbolic link kept a link.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/config_error.hpp"

namespace corvanta::config {

// Where the configuration lives and which instance's block is meant.
struct ConfigContext {
  std::filesystem::path config_path;
  std::string instance;  // already checked as an instance name
};

// The directory of config.toml, then "peer", then the instance name.
std::filesystem::path instance_directory(const ConfigContext& context);

// The whole file, passwords included: wiped when released.
struct ConfigText {
  std::string text;  // without the byte-order mark
  bool has_bom = false;
  ~ConfigText() { secure_wipe(text); }
  friend bool operator==(const ConfigText&, const ConfigText&) = default;
};

// A missing file reads as the empty text.
Expected<ConfigText, ConfigError> read_config_text(const std::filesystem::path& path);

Expected<void, ConfigError> write_config_file(const std::filesystem::path& path, std::string_view text,
                                              bool has_bom);

// The target of a symbolic link (one step, relative to the link's directory),
// otherwise the path itself.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

// Sets the file that `path` stands for (see resolve_write_target) to mode 0600.
Expected<void, ConfigError> make_config_private(const std::filesystem::path& path);

// Null when the bytes are UTF-8, else the position and kind of the first fault.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace corvanta::config
