#include "src/platform/user_paths.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/base/utf8.hpp"

namespace corvanta::platform {

namespace fs = std::filesystem;

namespace {

bool is_absolute(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

fs::path xdg_base_dir(const EnvLookup& env, const char* variable, const fs::path& fallback) {
  auto value = env(variable);
  return (is_absolute(value) ? fs::path(*value) : fallback) / "corvanta";
}

IoResult<UserPaths> user_paths(const EnvLookup& env) {
  auto home_value = env("HOME");
  if (!is_absolute(home_value)) return io_fail(IoError{EINVAL, "absolute HOME required"});
  fs::path home = *home_value;
  UserPaths paths;
  paths.root = home / ".corvanta";
  paths.state = xdg_base_dir(env, "XDG_STATE_HOME", home / ".local/state");
  paths.cache = xdg_base_dir(env, "XDG_CACHE_HOME", home / ".cache");
  paths.config = xdg_base_dir(env, "XDG_CONFIG_HOME", home / ".config");
  if (auto runtime = env("XDG_RUNTIME_DIR"); is_absolute(runtime)) paths.runtime = fs::path(*runtime) / "corvanta";
  return paths;
}

Expected<std::string, std::string> resolve_daemon_cli(const std::optional<std::string>& override_path,
                                                      bool running_as_root) {
  if (!override_path) return std::string(kDefaultDaemonCli);
  if (running_as_root) return fail("CORVANTA_CLI is refused when running as root.");
  if (override_path->starts_with('/')) return *override_path;
  return fail("CORVANTA_CLI must be an absolute path.");
}

std::string executable_path_from_link(const std::optional<std::string>& target) {
  if (!target || !utf8::is_valid(*target)) return "/proc/self/exe";
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path = *target;
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string current_executable_path() {
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/self/exe", ec);
  return executable_path_from_link(ec ? std::nullopt : std::optional<std::string>(target.native()));
}

}  // namespace corvanta::platform
