#pragma once
// One run of the application as the window shell runs it: a GTK application
// whose "activate" is the window shell's, its pump fed through the start-up
// channel, and the updater built from a setup the test chooses.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/glib/glib_ptr.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/native/first_activation.hpp"
#include "src/app/startup/single_instance.hpp"
#include "src/app/startup/startup_worker.hpp"

namespace corvanta::app::native::testing {

inline void activate_app_run(GtkApplication* application, gpointer session) {
  on_activate(application, *static_cast<startup::GuiSession*>(session));
}

// `step` is called every 50 ms with the main window (null before it exists)
// until it answers false. Without a setup, the updater finds no package
// format marker and the application runs without one.
class AppRun {
 public:
  using StartupChannel =
      std::pair<workflow::Sender<startup::StartupResult>, workflow::Receiver<startup::StartupResult>>;

  explicit AppRun(std::optional<startup::UpdaterSetup> updater = std::nullopt,
                  StartupChannel channel = workflow::make_channel<startup::StartupResult>())
      : startup(std::move(channel.first)) {
    workflow::Receiver<startup::StartupResult> receiver = std::move(channel.second);
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    auto acquired = startup::acquire_single_instance(runtime_.path());
    EXPECT_TRUE(acquired && std::holds_alternative<std::unique_ptr<startup::SingleInstance>>(*acquired));
    if (!updater) {
      updater.emplace();
      updater->paths.format_marker = runtime_.path() / "no-package-format";
    }
    session_.pending = std::make_unique<startup::ActivationState>(startup::ActivationState{
        .update_store = update_store(),
        .updater = std::move(*updater),
        .instance = std::move(std::get<std::unique_ptr<startup::SingleInstance>>(*acquired)),
        .startup = std::move(receiver),
        .instance_name = std::nullopt,
        .relaunch = relaunch,
    });
    application_.reset(gtk_application_new("com.corvanta.linux.test", G_APPLICATION_NON_UNIQUE));
    g_signal_connect(application_.get(), "activate", G_CALLBACK(activate_app_run), &session_);
  }

  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
  std::filesystem::path update_store() const { return runtime_.path() / "cache" / "updates"; }
  GtkApplication* application() const { return application_.get(); }

  // Runs until the application quits; false when it had to be stopped.
  bool run(std::function<bool(GtkWindow*)> step, std::chrono::seconds limit = std::chrono::seconds(60)) {
    step_ = std::move(step);
    driver_ = g_timeout_add(50, drive, this);
    const guint guard = g_timeout_add_seconds(static_cast<guint>(limit.count()), give_up, this);
    (void)g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    if (driver_ != 0) g_source_remove(std::exchange(driver_, 0));
    if (!gave_up_) g_source_remove(guard);
    if (session_.pump_source != 0) g_source_remove(session_.pump_source);
    return !gave_up_;
  }

  void activate_action(const char* name) {
    g_action_group_activate_action(G_ACTION_GROUP(application_.get()), name, nullptr);
  }

  workflow::Sender<startup::StartupResult> startup;
  std::shared_ptr<std::atomic<bool>> relaunch = std::make_shared<std::atomic<bool>>(false);

 private:
  static gboolean drive(gpointer data) {
    auto* self = static_cast<AppRun*>(data);
    if (self->step_) {
      GList* windows = gtk_application_get_windows(self->application_.get());
      if (!self->step_(windows ? GTK_WINDOW(windows->data) : nullptr)) self->step_ = nullptr;
    }
    // Armed again once the step is done: a repeating timer whose step takes
    // longer than its interval (an xdotool call on a loaded machine) is due
    // again at once and, above GTK's layout and drawing in priority, would
    // keep the window from ever being laid out.
    self->driver_ = g_timeout_add(50, drive, self);
    return G_SOURCE_REMOVE;
  }
  static gboolean give_up(gpointer data) {
    auto* self = static_cast<AppRun*>(data);
    self->gave_up_ = true;
    g_application_quit(G_APPLICATION(self->application_.get()));
    return G_SOURCE_REMOVE;
  }

  corvanta::testing::TempDir runtime_;
  startup::GuiSession session_;
  glib::ObjectPtr<GtkApplication> application_;
  std::function<bool(GtkWindow*)> step_;
  guint driver_ = 0;
  bool gave_up_ = false;
};

inline bool shows(GtkWindow* window) { return window && gtk_widget_get_mapped(GTK_WIDGET(window)); }

// Where a screenshot goes; an earlier run's file, perhaps another user's,
// is removed first.
inline std::string screenshot_path(const char* name) {
  const char* dir = std::getenv("CORVANTA_TEST_OUTPUT_DIR");
  std::filesystem::path path = dir ? dir : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(path);
  path /= name;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return path.string();
}

}  // namespace corvanta::app::native::testing
