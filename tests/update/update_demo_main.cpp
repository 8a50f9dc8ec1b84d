// corvanta-update-demo: the desktop application against an update feed of
// its own, for trying the update window end to end. Built beside the tests
// and never installed. At every start it makes a feed key from the kernel's
// random source (the private half stays in this process's memory), a test
// root, a loopback HTTPS server offering Corvanta 0.3.5 with a package built
// for the run, and our PackageKit stand-in on a private system bus; then it
// runs the application's GUI with an updater pointed at them and a store of
// its own. The stand-ins end with it, also when an installation relaunches it.

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/secure_wipe.hpp"
#include "src/app/native/first_activation.hpp"
#include "src/app/startup/command_line.hpp"
#include "src/app/startup/run_gui.hpp"
#include "src/platform/process/inherited_children.hpp"
#include "src/platform/process/spawn.hpp"
#include "src/platform/user_paths.hpp"
#include "tests/support/update_rig.hpp"

namespace corvanta::update::demo {

namespace fs = std::filesystem;
using app::startup::AppError;

std::expected<testing::Seed, AppError> random_seed() {
  testing::Seed seed{};
  size_t filled = 0;
  while (filled < seed.size()) {
    const ssize_t got = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(AppError::plain("cannot read the kernel's random source"));
    filled += static_cast<size_t>(got);
  }
  return seed;
}

// Removes the demo's directory once this process ends or replaces itself:
// it waits on a pipe whose only writer is this process.
std::expected<platform::OwnedChild, AppError> start_janitor(const fs::path& dir) {
  platform::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "cat >/dev/null; exec rm -rf -- \"$0\"", dir.string()};
  command.stdin_mode = platform::Stdio::Pipe;
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Null;
  auto started = platform::spawn(command);
  if (!started) return std::unexpected(AppError::plain("cannot start the demo's janitor: " + started.error().text()));
  return std::move(*started);
}

std::expected<void, AppError> run(const std::vector<std::string>& args) {
  if (::geteuid() == 0) return std::unexpected(AppError::plain("the update demo runs as the desktop user, not as root"));
  app::startup::CommandLine command = TRY(app::startup::parse_command_line(args));
  if (command.mode != app::startup::CommandLine::Mode::Gui) {
    return std::unexpected(AppError::plain("the update demo takes only --instance NAME"));
  }
  auto paths = platform::user_paths();
  if (!paths) return std::unexpected(AppError::plain(paths.error().text()));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string pattern = std::string(runtime && *runtime == '/' ? runtime : "/tmp") + "/corvanta-update-demo-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::unexpected(AppError::plain("cannot make the demo's directory"));
  const fs::path dir = pattern;
  platform::OwnedChild janitor = TRY(start_janitor(dir));

  testing::Seed seed = TRY(random_seed());
  const testing::FeedSigner signer(seed);
  secure_wipe(seed.data(), seed.size());
  auto rig = testing::UpdateRig::start(dir);
  if (!rig) return std::unexpected(AppError::plain("the demo's stand-ins did not start: " + rig.error()));
  if (auto served = (*rig)->serve(Version{0, 3, 5}, signer); !served) {
    return std::unexpected(AppError::plain("the demo's feed could not be written: " + served.error()));
  }
  std::fputs("corvanta-update-demo: offering Corvanta 0.3.5 from a feed signed with a key made for this run\n", stderr);

  app::startup::UpdaterOverride updater{
      .setup = {.paths = (*rig)->paths(), .http = (*rig)->http(), .trusted_keys = signer.public_key_base64()},
      .store = paths->cache / "update-demo" / "updates",
  };
  auto outcome = app::startup::run_gui(command.instance, args, app::native::on_activate, std::move(updater));
  rig->reset();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return outcome;
}

}  // namespace corvanta::update::demo

int main(int argc, char** argv) {
  // The stand-ins of the run this one relaunched from end now, as our children.
  corvanta::platform::reap_inherited_children();
  corvanta::ignore_sigpipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = corvanta::update::demo::run(args);
  if (outcome) return 0;
  std::fputs(corvanta::app::startup::format_app_error(outcome.error()).c_str(), stderr);
  return 1;
}
