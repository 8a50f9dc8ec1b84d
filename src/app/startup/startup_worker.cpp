#include "src/app/startup/startup_worker.hpp"

#include <thread>

#include "src/app/startup/linux_platform.hpp"

namespace corvanta::app::startup {

void startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path) {
  auto [user, host] = default_device_name();
  auto build = [&]() -> StartupResult {
    try {
      return create_linux_platform(paths, cli_path, user, host);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  // When the main thread has gone, send refuses and the result ends here.
  sender.send(build());
}

bool start_startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path) {
  try {
    std::thread(startup_worker, std::move(sender), std::move(paths), std::move(cli_path)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace corvanta::app::startup
