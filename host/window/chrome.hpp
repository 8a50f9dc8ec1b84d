#pragma once
// The window around a host: its title bar (GTK's, or hidden with GTK's
// window controls laid over the content and their room reported as insets),
// presses in the views' drag regions, the window requests of the Desktop
// command, the application menu with its menu bar and accelerators, and
// popup menus. Choices answer onMenu at node 1. GTK thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/gtk/weak_widget.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/protocol/window_requests.hpp"

typedef struct _GdkEvent GdkEvent;
typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GtkEventController GtkEventController;
typedef struct _GtkWindow GtkWindow;

namespace vyx::host {

class Surface;

// The chrome state of one surface.
struct WindowChrome {
  WeakWidget overlay;
  WeakWidget chrome_box;
  // The window whose full-screen changes are watched (connected once).
  WeakWidget tracked_window;
  // The window's own title bar while the style hides it.
  WeakWidget hidden_title_bar;
  // Installed as the title bar while hidden when the window had none.
  WeakWidget placeholder_title_bar;
  WeakWidget start_controls;
  WeakWidget end_controls;
  bool has_controls = false;
  vyx::TitleBarStyle style = vyx::TitleBarStyle::Default;
  std::optional<float> title_bar_height;
  struct Press {
    uint32_t time = 0;
    double x = 0;
    double y = 0;
  };
  // The last single press in a drag region, for double clicks.
  std::optional<Press> last_press;

  std::shared_ptr<const vyx::MenuItems> application_menu;
  // Held so that it can be told apart from a controller of a later window.
  corvanta::glib::ObjectPtr<GtkEventController> menu_shortcuts;
  WeakWidget menu_bar;
};

// The surface's window: the root of its root view when that is a window.
GtkWindow* window_of(Surface& surface);
// Closes the window once the current batch is done (idle, priority 200).
void close_window_on_idle(GtkWindow* window);

// The surface's chrome state, made on first use.
WindowChrome& window_chrome(Surface& surface);

// Window chrome.
void install_window_chrome(Surface& surface, GtkWidget* overlay, GtkWidget* chrome_box);
void apply_title_bar_style(Surface& surface, GtkWindow* window);
void update_title_bar_insets(Surface& surface);
void update_menu_bar_visibility(Surface& surface);
// A press at (x, y) in root-view coordinates that moves, maximizes or
// opens the menu of the window; true when it is consumed.
bool title_bar_pressed(Surface& surface, GdkEvent* event, float x, float y);
void run_desktop_command(Surface& surface, const vyx::DesktopCommand& command);
void toggle_maximize(Surface& surface);
void toggle_fullscreen(Surface& surface);

// The bar height while hidden: the override, else the taller control plus
// 12, at least 46.
float title_bar_height(std::optional<float> height_override, float start_height, float end_height);

// Menus.
struct MenuBuild {
  // (accelerator, detailed action) pairs the window installs as shortcuts.
  std::vector<std::pair<std::string, std::string>> accelerators;
  std::weak_ptr<Surface> surface;
  GSimpleActionGroup* action_group = nullptr;
  std::string prefix;  // "vyx" or "vyxpopup"
  uint32_t counter = 0;
};

std::string escape_mnemonics(std::string_view text);
// The GTK accelerator text of a menu shortcut; none for a key without a name.
std::optional<std::string> menu_accelerator(const vyx::MenuShortcut& shortcut);
// A new menu (owned by the caller); the actions go into the build's group.
GMenu* build_menu_model(MenuBuild& build, const vyx::MenuItems& items);
void activate_menu_item(Surface& surface, uint32_t id, std::optional<vyx::MenuRole> role);
void install_window_menu(Surface& surface, GtkWindow* window);
void install_menu_bar(Surface& surface, GMenuModel* model);
void popup_menu(Surface& surface, const vyx::MenuItems& items, std::optional<std::pair<float, float>> at);

}  // namespace vyx::host
