// corvanta-linux: prints its help, lists a mesh's peers as one JSON line, or
// starts the desktop application.

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/process_setup.hpp"
#include "src/app/native/first_activation.hpp"
#include "src/app/startup/command_line.hpp"
#include "src/app/startup/peer_listing.hpp"
#include "src/app/startup/run_gui.hpp"
#include "src/platform/cli_control_client.hpp"
#include "src/platform/process/inherited_children.hpp"

namespace corvanta::app::startup {

namespace {

// Output that cannot be written (a closed pipe, a full disk) fails the command.
Expected<void, AppError> print(std::string_view text) {
  auto written = write_all(STDOUT_FILENO, text);
  if (!written) return std::unexpected(AppError::plain(written.error().text()));
  return {};
}

Expected<void, AppError> run(const std::vector<std::string>& args) {
  CommandLine command = TRY(parse_command_line(args));
  switch (command.mode) {
    case CommandLine::Mode::Help:
      return print(kHelpText);
    case CommandLine::Mode::List: {
      auto socket = platform::cli_control_socket_path(*command.instance);
      if (!socket) return std::unexpected(AppError::plain(socket.error().message));
      PeerListing listing = TRY(list_peers_json(*socket));
      return print(listing_json_line(listing) + "\n");
    }
    case CommandLine::Mode::Gui:
      return run_gui(command.instance, args, native::on_activate);
  }
  return {};
}

}  // namespace

int app_main(int argc, char** argv) {
  // A relaunch after an update replaced the previous image of this process,
  // whose children are ours now.
  platform::reap_inherited_children();
  // Child pipes and sockets may close under a write; that is an error value,
  // not a reason to die.
  ignore_sigpipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = run(args);
  if (outcome) return 0;
  write_stderr(format_app_error(outcome.error()));
  return 1;
}

}  // namespace corvanta::app::startup

int main(int argc, char** argv) { return corvanta::app::startup::app_main(argc, argv); }
