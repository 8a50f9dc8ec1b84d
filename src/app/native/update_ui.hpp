#pragma once
// The application menu and what it shares with the secondary windows: the
// menu's actions, the updater's service thread with its launch message and
// daily tick, and the record that the update and About windows read. GTK
// main thread only; the service thread is reached through its queue and the
// controller's lock.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/glib/glib_ptr.hpp"
#include "core/base/clock.hpp"
#include "core/update/update_view_state.hpp"
#include "host/weak_widget.hpp"
#include "src/app/native/release_notes_view.hpp"
#include "src/app/native/window_shell.hpp"
#include "src/update/update_controller.hpp"
#include "src/update/update_service.hpp"

namespace corvanta::app::native {

// How a secondary window picks its theme: fixed, or the main window's
// "dark" class at the moment it asks.
enum class ThemeMode : uint8_t { Light = 0, Dark = 1, FollowMainWindow = 2 };

inline constexpr std::string_view kCheckForUpdatesLabel = "Check for Updates…";
inline constexpr std::string_view kNoUpdateFeedReason = update::kNoSignedFeedReason;
inline constexpr std::string_view kBackgroundCheckReason = "A background check for updates is in progress.";
inline constexpr guint kUpdateTickMs = 60000;

// One per process. Actions, timers and watchers hold it weakly; the pump
// keeps it, and its end closes the dialogs and stops the service thread.
struct UpdateUi : std::enable_shared_from_this<UpdateUi> {
  UpdateUi() = default;
  UpdateUi(const UpdateUi&) = delete;
  UpdateUi& operator=(const UpdateUi&) = delete;
  ~UpdateUi();

  std::unique_ptr<update::UpdateService> service;
  std::shared_ptr<update::UpdateController> controller;
  vyx::host::WeakWidget main_window;
  glib::ObjectPtr<GSimpleAction> check_action;
  vyx::host::WeakWidget menu_button;
  vyx::host::WeakWidget menu_popover;
  glib::ObjectPtr<GMenu> menu;
  std::shared_ptr<WeakApplication> application;
  uint64_t seen_present_requests = 0;
  // The update window, present exactly while the view it shows is not Idle.
  vyx::host::WeakWidget update_window;
  update::UpdateViewState shown_view;
  // Opens the release notes' links; tests record them instead.
  NotesLinkOpener notes_link_opener = open_notes_uri;
  vyx::host::WeakWidget about_window;
  // The unavailability text last given to the menu button.
  std::optional<std::string> cached_reason;
  ThemeMode theme_mode = ThemeMode::FollowMainWindow;
  // Times the About window's clicks.
  const Clock* clock = &SystemClock::instance();
};

// What actions, timers and watchers hold.
using WeakUpdateUi = std::weak_ptr<UpdateUi>;

struct AppMenu {
  std::shared_ptr<UpdateUi> ui;
  GtkWidget* button = nullptr;  // for the main header bar
};

// Installs the secondary windows' style sheet, the menu with its actions
// (the quit section only with a handler) and its button, starts the update
// service, arms the 100 ms refresh and the 60 s tick, follows the main
// window's theme and posts Launch. Once per process.
AppMenu install_app_menu(GtkApplication* application, GtkWindow* main_window,
                         std::shared_ptr<update::UpdateController> controller, ThemeMode theme_mode,
                         std::function<void()> quit_handler);

// Enables "Check for Updates…" exactly when nothing stands against it, and
// tells the menu button's description, and the greyed item's tooltip, why not.
void refresh_check_action(UpdateUi& ui);

// The refresh of the menu and the secondary windows after the update
// controller's state changed.
void refresh_update_ui(UpdateUi& ui);

// The record behind an application menu button, while it lives.
std::shared_ptr<UpdateUi> update_ui_of(GtkWidget* menu_button);

}  // namespace corvanta::app::native
