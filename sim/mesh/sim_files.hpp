#pragma once
// Paths below the data root and the private-file writes of the stand-in daemon.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"

namespace corvanta::sim {

// Letters, digits, ".", "_" and "-"; not empty, not "." or "..".
bool valid_instance_name(std::string_view name);

// $HOME, required to be absolute.
Expected<std::string, std::string> home_dir();

struct InstancePaths {
  std::string root;          // ~/.corvanta
  std::string config;        // ~/.corvanta/config.toml
  std::string config_lock;   // ~/.corvanta/config.toml.lock
  std::string dir;           // ~/.corvanta/peer/<instance>
  std::string socket;        // control.sock
  std::string lock;          // instance.lock
  std::string identity_key;  // identity.key
  std::string noise_key;     // noise_static.key
  std::string members;       // members.bin
  std::string members_backup;
  std::string state_db;      // state.db
  std::string enrollment;    // enrollment.json (this stand-in's own record)
};

InstancePaths instance_paths(const std::string& home, const std::string& instance);

// Creates the directory with mode 0700 if missing; an existing one is tightened to 0700.
Expected<void, std::string> ensure_private_dir(const std::string& path);

// Creates every directory from the data root down to the instance directory.
Expected<void, std::string> ensure_instance_dir(const InstancePaths& paths);

// Writes to a dot-named temporary beside the target (mode 0600) and renames it over.
Expected<void, std::string> write_private_atomic(const std::string& path, std::string_view bytes);

// Reads at most `limit` bytes; nothing when the file is missing.
Expected<std::optional<std::string>, std::string> read_small_file(const std::string& path,
                                                                        std::size_t limit);

bool file_exists(const std::string& path);

}  // namespace corvanta::sim
