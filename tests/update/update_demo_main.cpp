// corvanta-update-demo: the desktop application against an update feed of
// its own, for trying the update window end to end. Built beside the tests
// and never installed. At every start it makes a feed key from the kernel's
// random source (the private half stays in this process's memory), a test
// root, a loopback HTTPS server offering Corvanta 0.3.5 with a package built
// for the run, and our PackageKit stand-in on a private system bus; then it
// runs the application's GUI with an updater pointed at them and a store of
// its own. The stand-ins end with it, also when an installation relaunches it.
// With --package FILE it offers that Debian package instead (the .deb built
// from this tree), at the version the package itself declares.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/feed.hpp"
#include "src/app/native/first_activation.hpp"
#include "src/app/startup/command_line.hpp"
#include "src/app/startup/run_gui.hpp"
#include "src/platform/process/inherited_children.hpp"
#include "src/platform/process/spawn.hpp"
#include "src/platform/user_paths.hpp"
#include "src/update/package_inspection.hpp"
#include "tests/support/update_rig.hpp"

namespace corvanta::update::demo {

namespace fs = std::filesystem;
using app::startup::AppError;

Expected<testing::Seed, AppError> random_seed() {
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
Expected<platform::OwnedChild, AppError> start_janitor(const fs::path& dir) {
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

// Takes "--package FILE" out of the arguments; the rest are the application's.
Expected<fs::path, AppError> take_package_argument(std::vector<std::string>& args) {
  fs::path package;
  for (auto it = args.begin(); it != args.end();) {
    if (*it != "--package") {
      ++it;
      continue;
    }
    if (it + 1 == args.end() || (it + 1)->empty()) return std::unexpected(AppError::plain("--package needs a file"));
    std::error_code error;
    package = fs::absolute(*(it + 1), error);
    if (error) return std::unexpected(AppError::plain("cannot find " + *(it + 1) + ": " + error.message()));
    it = args.erase(it, it + 2);
  }
  return package;
}

// The version the served package declares, read the way the updater reads a
// download; it must be newer than this build for the check to offer it.
Expected<Version, AppError> offered_version(const testing::UpdateRig& rig, const fs::path& origin) {
  const std::string& bytes = rig.package_bytes();
  if (bytes.size() > kMaxPackageSize) {
    return std::unexpected(AppError::plain(origin.string() + " is larger than an update may be (25 MiB)"));
  }
  ::chmod(rig.package().c_str(), 0600);
  OwnedFd file(::open(rig.package().c_str(), O_RDONLY | O_CLOEXEC));
  auto inspected = inspect_package(std::move(file), testing::release_of_bytes(bytes, PackageFormat::deb), ::geteuid());
  if (!inspected) {
    return std::unexpected(AppError::plain(origin.string() + " is not a package the updater accepts (" +
                                           inspected.error().text() +
                                           "): it must be corvanta-linux of release 1 for amd64"));
  }
  const auto version = parse_version(inspected->version);
  const auto installed = parse_version(package_version_text());
  if (!version || !installed || *version <= *installed) {
    return std::unexpected(AppError::plain(
        origin.string() + " holds Corvanta " + inspected->version + ", which is not newer than this build's " +
        std::string(package_version_text()) + ": make it in a build configured with a newer CORVANTA_VERSION"));
  }
  return *version;
}

Expected<void, AppError> run(std::vector<std::string> args) {
  if (::geteuid() == 0) return std::unexpected(AppError::plain("the update demo runs as the desktop user, not as root"));
  // A relaunch after an installation gets the same arguments, --package too.
  const std::vector<std::string> process_args = args;
  const fs::path package = TRY(take_package_argument(args));
  app::startup::CommandLine command = TRY(app::startup::parse_command_line(args));
  if (command.mode != app::startup::CommandLine::Mode::Gui) {
    return std::unexpected(AppError::plain("the update demo takes only --instance NAME and --package FILE"));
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
  auto rig = testing::UpdateRig::start(dir, true, package);
  if (!rig) return std::unexpected(AppError::plain("the demo's stand-ins did not start: " + rig.error()));
  Version version{0, 3, 5};
  std::string offer = "Corvanta 0.3.5";
  if (!package.empty()) {
    version = TRY(offered_version(**rig, package));
    offer = "Corvanta " + version.text() + " (" + package.string() + ")";
  }
  if (auto served = (*rig)->serve(version, signer); !served) {
    return std::unexpected(AppError::plain("the demo's feed could not be written: " + served.error()));
  }
  std::fprintf(stderr, "corvanta-update-demo: offering %s from a feed signed with a key made for this run\n",
               offer.c_str());

  app::startup::UpdaterOverride updater{
      .setup = {.paths = (*rig)->paths(), .http = (*rig)->http(), .trusted_keys = signer.public_key_base64()},
      .store = paths->cache / "update-demo" / "updates",
  };
  auto outcome = app::startup::run_gui(command.instance, process_args, app::native::on_activate, std::move(updater));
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
