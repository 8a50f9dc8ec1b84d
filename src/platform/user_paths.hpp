#pragma once
// The per-user directory set, the daemon program's path and the path of the
// running executable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"

namespace corvanta::platform {

struct UserPaths {
  std::filesystem::path root;     // $HOME/.corvanta, shared with the mesh daemon
  std::filesystem::path state;    // XDG state base + /corvanta
  std::filesystem::path cache;    // XDG cache base + /corvanta
  std::filesystem::path config;   // XDG config base + /corvanta
  std::optional<std::filesystem::path> runtime;  // $XDG_RUNTIME_DIR/corvanta
  friend bool operator==(const UserPaths&, const UserPaths&) = default;
};

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

inline constexpr std::string_view kDefaultDaemonCli = "/usr/libexec/corvanta/corvanta";

// Fails with "absolute HOME required" when HOME is unset, empty or relative.
// Nothing is created or inspected.
IoResult<UserPaths> user_paths(const EnvLookup& env = process_environment());

// The product directory inside an XDG base: the variable's value when it is
// absolute, else the fallback, joined with "corvanta".
std::filesystem::path xdg_base_dir(const EnvLookup& env, const char* variable,
                                   const std::filesystem::path& fallback);

// The daemon program: the default path, or the override when it is absolute
// and we do not run as root. Errors are user texts.
Expected<std::string, std::string> resolve_daemon_cli(const std::optional<std::string>& override_path,
                                                      bool running_as_root);

// The running program's path ("/proc/self/exe" when it cannot be read).
std::string current_executable_path();
// The same rule applied to a link target read from /proc/self/exe.
std::string executable_path_from_link(const std::optional<std::string>& target);

}  // namespace corvanta::platform
