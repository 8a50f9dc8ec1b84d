/*
 * Checks the parser against a table of argument lists, then the layout of the help text and the
 * printed form of fatal errors. Each table row holds either the wanted command line or the wanted
 * error text, and one loop runs them all through the parser. The last test covers the formatter
 * with no cause, one cause and two.
 */
#include "src/app/startup/command_line.hpp"

#include <gtest/gtest.h>

#include "src/app/startup/app_error.hpp"

namespace corvanta::app::startup {
namespace {

using Mode = CommandLine::Mode;

// The error side is a bare string, which keeps rows short; the loop wraps it in an AppError before
// comparing.
struct Case {
  std::vector<std::string> args;
  Expected<CommandLine, std::string> want;
};

// Leaving out the instance demands that none is set, which is how the --help rows prove that an
// earlier --list leaves no "default" behind.
Expected<CommandLine, std::string> ok(Mode mode, std::optional<std::string> instance = std::nullopt) {
  return CommandLine{mode, std::move(instance)};
}
Expected<CommandLine, std::string> error(std::string text) { return std::unexpected(std::move(text)); }

TEST(CommandLineTest, ReadsOptionsLeftToRightExactly) {
  const std::vector<Case> cases = {
      {{}, ok(Mode::Gui)},
      {{"--list"}, ok(Mode::List, "default")},
      {{"--list", "--instance", "work"}, ok(Mode::List, "work")},
      {{"--instance", "work", "--list"}, ok(Mode::List, "work")},
      {{"--list", "--instance", "a", "--instance", "b"}, ok(Mode::List, "b")},
      {{"--instance", "work"}, ok(Mode::Gui, "work")},
      // The value after --instance is taken whatever it looks like.
      {{"--instance", "--list"}, ok(Mode::Gui, "--list")},
      {{"--instance", ""}, ok(Mode::Gui, "")},
      {{"--list", "--instance", "a.b"}, ok(Mode::List, "a.b")},
      // --help stops reading, so what follows it is never looked at.
      {{"--list", "--help"}, ok(Mode::Help)},
      {{"--help", "--bogus"}, ok(Mode::Help)},
      {{"--bogus", "--help"}, error("Unknown argument: --bogus")},
      {{"--instance"}, error("--instance needs a name")},
      {{"--list", "--instance"}, error("--instance needs a name")},
      {{"--instance=work"}, error("Unknown argument: --instance=work")},
      {{"-l"}, error("Unknown argument: -l")},
      {{"--LIST"}, error("Unknown argument: --LIST")},
      {{"--lis"}, error("Unknown argument: --lis")},
      {{"work"}, error("Unknown argument: work")},
      {{"\xff"}, error("Argument is not valid UTF-8")},
      {{"--instance", "w\xc3"}, error("Argument is not valid UTF-8")},
  };
  for (const Case& c : cases) {
    auto got = parse_command_line(c.args);
    std::string shown;
    // Brackets keep empty arguments and their boundaries visible: {"--instance", ""} is shown as
    // [--instance][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    if (c.want) {
      // Must be an ASSERT, because the next line dereferences the result. It ends the whole test,
      // so later rows are not run.
      ASSERT_TRUE(got) << shown << ": " << got.error().text;
      EXPECT_EQ(*got, *c.want) << shown;
    } else {
      ASSERT_FALSE(got) << shown;
      // Comparing whole AppErrors also demands that the parser adds no causes.
      EXPECT_EQ(got.error(), AppError::plain(c.want.error())) << shown;
    }
  }
}

TEST(CommandLineTest, HelpTextIsTenLinesWithAlignedDescriptions) {
  std::string_view text = kHelpText;
  ASSERT_TRUE(text.ends_with(".\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  // Both descriptions start in the same column: 15 characters plus 2 spaces here, 6 plus 11 for
  // --list.
  EXPECT_NE(text.find("\n  --instance NAME  Existing"), std::string_view::npos);
  EXPECT_NE(text.find("\n  --list           Query"), std::string_view::npos);
}

TEST(AppErrorTest, PrintsCausesBelowTheText) {
  EXPECT_EQ(format_app_error(AppError::plain("invalid instance")), "Error: invalid instance\n");
  EXPECT_EQ(format_app_error(AppError{"Cannot reach it.", {"No such file or directory (os error 2)"}}),
            "Error: Cannot reach it.\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(format_app_error(AppError{"top", {"first", "second"}}),
            "Error: top\n\nCaused by:\n    0: first\n    1: second\n");
}

}  // namespace
}  // namespace corvanta::app::startup
