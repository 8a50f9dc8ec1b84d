/*
 * Reads the arguments in one left-to-right pass, gathering a list flag and an instance name, and
 * stops at the first error or at --help. The mode is chosen only after the loop, so --list and
 * --instance may come in either order.
 */
#include "src/app/startup/command_line.hpp"

#include "core/base/utf8.hpp"

namespace corvanta::app::startup {

const std::string_view kHelpText =
    "Corvanta Linux\n"
    "  --instance NAME  Existing mesh instance (default: default)\n"
    "  --list           Query real peers as JSON without a display\n"
    "\n"
    "Without flags, opens the Corvanta application. It attaches to existing daemons.\n"
    "A second launch, with or without --instance, only shows the running window; it\n"
    "does not switch mesh.\n"
    "\n"
    "Developer override: CORVANTA_CLI=/absolute/path selects the daemon CLI instead of\n"
    "/usr/libexec/corvanta/corvanta. It is refused when running as root.\n";

Expected<CommandLine, AppError> parse_command_line(const std::vector<std::string>& args) {
  bool list = false;
  std::optional<std::string> instance;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Names travel into paths and messages as text, so bytes that are not
    // UTF-8 are refused before anything looks at them.
    if (!utf8::is_valid(arg)) return std::unexpected(AppError::plain("Argument is not valid UTF-8"));
    if (arg == "--list") {
      list = true;
    } else if (arg == "--help") {
      return CommandLine{CommandLine::Mode::Help, std::nullopt};
    } else if (arg == "--instance") {
      if (i + 1 == args.size()) return std::unexpected(AppError::plain("--instance needs a name"));
      // Advancing i here consumes the value, so the loop never reads it as an option. A repeated
      // --instance overwrites the earlier name.
      const std::string& name = args[++i];
      if (!utf8::is_valid(name)) return std::unexpected(AppError::plain("Argument is not valid UTF-8"));
      instance = name;
    } else {
      return std::unexpected(AppError::plain("Unknown argument: " + arg));
    }
  }
  if (list) return CommandLine{CommandLine::Mode::List, instance.value_or("default")};
  // Without --instance the name stays empty here, while list mode fills in "default"; callers can
  // thus tell an omitted name from a given one.
  return CommandLine{CommandLine::Mode::Gui, std::move(instance)};
}

}  // namespace corvanta::app::startup
