#pragma once
// The program's command line: "--instance NAME", "--list" and "--help",
// matched exactly; nothing else is accepted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "src/app/startup/app_error.hpp"

namespace corvanta::app::startup {

extern const std::string_view kHelpText;  // ten lines, ending with a line feed

struct CommandLine {
  enum class Mode { Help, List, Gui };
  Mode mode = Mode::Gui;
  std::optional<std::string> instance;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// `args` excludes the program name. "--help" ends reading at once; a failure
// anywhere before it wins.
Expected<CommandLine, AppError> parse_command_line(const std::vector<std::string>& args);

}  // namespace corvanta::app::startup
