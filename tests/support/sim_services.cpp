/*
 * Hands out the Linux transport and launcher as pointers to the app's own interfaces, both bound
 * to the home given, so callers compile without the platform's types.
 */
#include "tests/support/sim_services.hpp"

#include <fcntl.h>

#include "src/platform/control_transport.hpp"
#include "src/platform/process/daemon_launcher.hpp"

namespace corvanta::app::testing {

std::shared_ptr<control::ControlTransport> sim_control_transport(const std::filesystem::path& home) {
  return std::make_shared<platform::LinuxControlTransport>(platform::UserPaths{.root = home / ".corvanta"});
}

std::shared_ptr<DaemonLauncher> sim_daemon_launcher(const std::filesystem::path& home, const std::string& program) {
  platform::LauncherDependencies deps;
  deps.daemon_home = home;
  // The launcher receives an open descriptor rather than a path; O_CLOEXEC closes this one across
  // an exec.
  deps.program = *platform::SelectedExecutable::from_descriptor(OwnedFd(::open(program.c_str(), O_RDONLY | O_CLOEXEC)));
  return std::make_shared<platform::LinuxDaemonLauncher>(std::move(deps));
}

}  // namespace corvanta::app::testing
