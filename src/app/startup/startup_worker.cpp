#include "src/app/startup/startup_worker.hpp"

#include "core/base/named_thread.hpp"
#include "src/app/startup/linux_platform.hpp"

namespace corvanta::app::startup {

void startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path) {
  auto [user, host] = default_device_name();
  auto build = [&]() -> StartupResult {
    try {
      auto workflow = create_linux_platform(paths, cli_path, user, host);
      if (!workflow) return std::unexpected(std::move(workflow.error()));
      auto viewer = std::make_shared<ViewerStart>(viewer::start_sleep_watch({paths.cache, paths.state}));
      return StartupServices{std::move(*workflow), std::move(viewer)};
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  // When the main thread has gone, send refuses and the result ends here.
  sender.send(build());
}

bool start_startup_worker(workflow::Sender<StartupResult> sender, platform::UserPaths paths, std::string cli_path) {
  auto worker = start_named_thread("corvanta-startup", [sender = std::move(sender), paths = std::move(paths),
                                                        cli_path = std::move(cli_path)]() mutable {
    startup_worker(std::move(sender), std::move(paths), std::move(cli_path));
  });
  if (!worker) return false;
  // A start-up stuck on a daemon that never answers must not hold the
  // application's quit; the result it sends late is dropped.
  worker->detach();
  return true;
}

}  // namespace corvanta::app::startup
