/*
 * Runs the GUI process from its first checks to its exit or relaunch. Settings and paths are
 * resolved first, then the single-instance lock is taken, and only the primary starts the worker
 * and the GTK application. The worker's result travels through a channel whose receiver is parked
 * in the session's pending state, where the activate handler can reach it. Teardown order matters
 * at the end: application, pending state with the instance, then the relaunch.
 */
#include "src/app/startup/run_gui.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/config/instance_name.hpp"
#include "core/config/meter_unlock.hpp"
#include "core/update/build_settings.hpp"
#include "src/app/startup/activation_state.hpp"
#include "common/glib/glib_ptr.hpp"
#include "src/platform/user_paths.hpp"

namespace corvanta::app::startup {

namespace {

// Lives on run_gui's stack and is passed to GTK by address. That holds because g_application_run
// returns before the struct goes out of scope.
struct Activation {
  GuiSession session;
  ActivateHandler handler;
};

void activate_signal(GtkApplication* application, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  activation->handler(application, activation->session);
}

// Replaces this process with a fresh copy of the program and the same
// arguments; returns only when that failed.
AppError relaunch(const std::vector<std::string>& process_args) {
  // argv stores bare pointers into this string and into process_args, so both must stay alive
  // until execv. For one argument "x" the array is path, "x", nullptr; the null ends the list.
  const std::string path = platform::current_executable_path();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : process_args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  // Must directly follow execv, since another system call could overwrite the errno it reads.
  return AppError::plain(IoError::last().text());
}

}  // namespace

Expected<void, AppError> run_gui(const std::optional<std::string>& instance,
                                 const std::vector<std::string>& process_args, ActivateHandler on_activate,
                                 std::optional<UpdaterOverride> updater) {
  if (instance && !config::parse_instance_name(*instance)) {
    return std::unexpected(AppError::plain("invalid instance"));
  }
  std::optional<std::string> override_cli;
  // An unset variable stays nullopt, while one set to an empty string is passed on as an empty
  // override.
  if (const char* value = std::getenv("CORVANTA_CLI")) override_cli = value;
  auto cli = platform::resolve_daemon_cli(override_cli, ::geteuid() == 0);
  if (!cli) return std::unexpected(AppError::plain(cli.error()));
  auto paths = platform::user_paths();
  if (!paths) return std::unexpected(AppError::plain(paths.error().text()));
  std::filesystem::path update_store = paths->cache / "updates";
  if (!paths->runtime) return std::unexpected(AppError::plain(std::string(kRuntimeDirRequired)));

  // Taken before the worker starts, so a second launch leaves without building any services.
  auto acquired = acquire_single_instance(*paths->runtime);
  if (!acquired) return std::unexpected(std::move(acquired.error()));
  if (std::holds_alternative<Activated>(*acquired)) {
    std::string line = std::string(kAlreadyRunning) + "\n";
    write_stderr(line);
    // Handing over to the running instance counts as success, so the caller sees no error.
    return {};
  }

  // The About window counts its clicks against this; the viewer reads it
  // when it offers the detailed meter.
  config::install_meter_unlock(config::load_meter_unlock(paths->state));

  auto [sender, receiver] = workflow::make_channel<StartupResult>();
  // On failure the early return destroys the acquired instance, which stops its server and frees
  // the lock.
  if (!start_startup_worker(std::move(sender), *paths, std::move(*cli))) {
    return std::unexpected(AppError::plain("could not start the start-up worker"));
  }

  Activation activation{.session = {}, .handler = on_activate};
  GuiSession& session = activation.session;
  // Shared because the pending state holding the other reference is destroyed before the flag is
  // read at the end.
  auto relaunch_flag = std::make_shared<std::atomic<bool>>(false);
  UpdaterSetup updater_setup{.paths = {}, .http = {}, .trusted_keys = std::string(update::trusted_key_text())};
  if (updater) {
    updater_setup = std::move(updater->setup);
    update_store = std::move(updater->store);
  }
  // Ownership of the instance moves from the local result into this state, so resetting pending is
  // what releases the lock.
  session.pending = std::make_unique<ActivationState>(ActivationState{
      .update_store = std::move(update_store),
      .updater = std::move(updater_setup),
      .instance = std::move(std::get<std::unique_ptr<SingleInstance>>(*acquired)),
      .startup = std::move(receiver),
      .instance_name = instance,
      .relaunch = relaunch_flag,
  });

  g_set_prgname(kApplicationId);
  {
    glib::ObjectPtr<GtkApplication> application(gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(application.get(), "activate", G_CALLBACK(activate_signal), &activation);
    // GTK never sees the process's arguments: they are ours alone.
    (void)g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    // Zero is never a valid GLib source ID, so it can stand for no source. A source left attached
    // could still fire after the session is gone.
    if (session.pump_source != 0) g_source_remove(session.pump_source);
  }
  // The instance is released before a relaunch, so the fresh copy becomes
  // the primary.
  session.pending.reset();

  // A successful relaunch never returns, so reaching the return always means an error to report.
  if (relaunch_flag->load()) return std::unexpected(relaunch(process_args));
  return {};
}

}  // namespace corvanta::app::startup
