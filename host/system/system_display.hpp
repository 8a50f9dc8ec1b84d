#pragma once
// The display-wide facts every host reports to its engine (scale, font
// scale, dark appearance, reduced motion, text direction, screen reader,
// locale, kernel version, activity), the watchers that resend them when the
// desktop changes, and the theme classes and host style sheets. GTK thread
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/system/display_rules.hpp"
#include "common/cell/borrow_cell.hpp"
#include "common/glib/glib_ptr.hpp"

typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GDBusProxy GDBusProxy;

namespace vyx::host {

class Surface;
class VyxHost;

namespace log {
inline constexpr const char* kSystem = "vyx_platform_linux::system";
}  // namespace log

inline constexpr const char* kDarkClass = "vyx-dark";
inline constexpr const char* kLightClass = "vyx-light";

// What the desktop says right now; computed on demand.
struct DisplaySettings {
  float font_scale = 1.0f;
  bool dark = false;
  bool reduce_motion = false;
  bool right_to_left = false;
  bool screen_reader = false;
};

// Shared by every host of the GTK thread.
struct DisplayState {
  std::vector<std::weak_ptr<VyxHost>> live_hosts;
  corvanta::glib::ObjectPtr<GtkCssProvider> menu_style_provider;
  bool installed = false;
  bool gtk_dark = false;
  bool screen_reader = false;
  uint8_t portal_scheme = kPortalSchemeUnknown;
  // Kept for the life of the process so their signals keep coming.
  std::vector<corvanta::glib::ObjectPtr<GDBusProxy>> proxies;
};

// The calling thread's record.
corvanta::BorrowCell<DisplayState>& display_state();

// Registers a new host: the first one also installs the style sheets and
// the desktop watchers. Then sends the host's first display facts.
void install_display_watcher(const std::shared_ptr<VyxHost>& host);

DisplaySettings display_settings();
// Builds the host's display facts and sends them when they changed.
void display_info(const VyxHost& host, const DisplaySettings& settings);
void refresh_all_displays();
// Resends every host's stored facts with a fresh activity state.
void resend_all_displays();
// Puts the theme class of the surface's dark flag on its root view and
// chrome box, and GTK's own preference along.
void apply_color_scheme(Surface& surface);
// 0 active, 1 inactive, 2 in the background (unmapped, minimized or suspended).
uint8_t app_activity_state(const VyxHost& host);
// The hosts still alive; dead entries are dropped.
std::vector<std::shared_ptr<VyxHost>> live_hosts();

// Parsed once per thread.
const std::string& current_locale_tag();
OsVersion current_os_version();

}  // namespace vyx::host
