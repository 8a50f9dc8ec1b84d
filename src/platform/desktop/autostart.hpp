#pragma once
// The launch-at-login entry corvanta.desktop in the XDG autostart directory.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::platform::desktop {

// The XDG config base: the parent of the `config` directory of UserPaths.
IoResult<std::string> xdg_config_home(const EnvLookup& env = process_environment());

// Whether the entry exists as a regular file (following links).
IoResult<bool> launch_at_login_enabled(const EnvLookup& env = process_environment());

// Writes or removes the entry for the running executable.
IoResult<void> set_launch_at_login(bool enabled, const EnvLookup& env = process_environment());

// Writes (enabled) or removes the entry `<config_home>/autostart/corvanta.desktop`.
IoResult<void> write_autostart_entry(std::string_view config_home, std::string_view executable, bool enabled);

// The uninstaller's removal: nothing to do when no entry exists, otherwise the
// text of the removal's error, if any.
std::optional<std::string> remove_login_item(std::string_view config_home, std::string_view executable);

// The entry's exact bytes for an executable path that passed the checks.
std::string autostart_entry_text(std::string_view executable);

// The executable as the Exec key needs it, between double quotes.
std::string quote_exec_path(std::string_view executable);

}  // namespace corvanta::platform::desktop
