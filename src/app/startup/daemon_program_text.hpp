#pragma once
// What the window says when the daemon program cannot be used: one sentence
// that names the path looked at and what to do, then, after a line feed, the
// system's own error as the detail.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace corvanta::app::startup {

// For a failure of opening the program at `path` (open_cli_executable).
std::string daemon_program_unusable(std::string_view path, const IoError& error);

// For a program that opened but did not describe a contract this application speaks.
std::string daemon_program_unsupported(std::string_view path, std::string_view unsupported);

}  // namespace corvanta::app::startup
