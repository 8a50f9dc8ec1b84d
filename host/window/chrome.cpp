/*
 * Keeps a window's title bar, the overlaid window controls and the menu bar in line with the
 * requested style and fullscreen state, and carries out desktop commands. What must outlast a call
 * sits in the surface's WindowChrome, so a style, title bar height or menu requested before there
 * is a window is stored and applied when the root view is realized. Style changes, fullscreen
 * changes and changes of the controls all end in update_title_bar_insets, which places the
 * controls and reports the room they take as display insets. install_window_chrome has to run
 * before the root is realized, since the realize handler starts the rest.
 */
#include "host/window/chrome.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/gtk/glib_box.hpp"
#include "host/input/input.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {
namespace {

using corvanta::glib::CharPtr;
using corvanta::glib::ObjectPtr;

constexpr float kMinTitleBarHeight = 46;
constexpr float kControlsPadding = 12;
// Set at both the start and the end of each controls widget, so controls_width includes it twice.
constexpr int kControlsMargin = 6;

// Handlers on the window and on the controls are connected with the root view
// as their object: they go with it, and find the surface through it without
// keeping it alive.
std::shared_ptr<Surface> surface_of_root(gpointer root) { return view_surface(VYX_VIEW(root)); }

// Half away from zero, saturated to int; 0 for a non-number.
int round_to_int(double v) {
  // A NaN fails both range checks below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The range is checked before the cast, because casting an out-of-range double to int is
  // undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives the largest int.
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

// Natural height without the vertical margins, at least 0.
float controls_height(GtkWidget* controls) {
  int natural = 0;
  gtk_widget_measure(controls, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
  // The measured size includes margins, and update_title_bar_insets sets the top margin from this
  // height; left in, the margin would feed back into the next result. A hidden widget measures 0,
  // and the max keeps its margin from making the height negative.
  return std::max(0.0f, static_cast<float>(natural - gtk_widget_get_margin_top(controls) -
                                           gtk_widget_get_margin_bottom(controls)));
}

float controls_width(GtkWidget* controls) {
  int natural = 0;
  gtk_widget_measure(controls, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  return static_cast<float>(natural);
}

void on_fullscreen_changed(GObject*, GParamSpec*, gpointer root) {
  if (auto surface = surface_of_root(root)) {
    update_title_bar_insets(*surface);
    update_menu_bar_visibility(*surface);
  }
}

// Runs at every realize of the root, also when set_titlebar_unrealized maps the window again, so
// each step here has to bear repeating.
void on_window_realized(GtkWidget* root, gpointer) {
  auto surface = surface_of_root(root);
  if (!surface) return;
  GtkWindow* window = window_of(*surface);
  if (!window) return;
  WindowChrome& chrome = window_chrome(*surface);
  // Connects once per window: a repeated realize in the same window adds no second handler, while
  // a move to another window connects there.
  if (!chrome.tracked_window.is(GTK_WIDGET(window))) {
    chrome.tracked_window.set(GTK_WIDGET(window));
    g_signal_connect_object(window, "notify::fullscreened", G_CALLBACK(on_fullscreen_changed), root, GConnectFlags(0));
  }
  apply_title_bar_style(*surface, window);
  install_window_menu(*surface, window);
}

// The title bar may only change on an unrealized window: unrealize it
// first and map it again when it was mapped.
void set_titlebar_unrealized(GtkWindow* window, GtkWidget* titlebar) {
  GtkWidget* w = GTK_WIDGET(window);
  // Read before unrealizing, which also unmaps the window; read later it would be false and the
  // window would stay off screen.
  const bool mapped = gtk_widget_get_mapped(w);
  if (gtk_widget_get_realized(w)) gtk_widget_unrealize(w);
  gtk_window_set_titlebar(window, titlebar);
  // Mapping realizes the window first, so on_window_realized can run inside this call.
  if (mapped) gtk_widget_map(w);
}

// Finds the header GTK adds by itself, which gtk_window_get_titlebar does not report. Null when
// the window has none.
GtkWidget* default_decoration(GtkWindow* window) {
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(window)); c; c = gtk_widget_get_next_sibling(c)) {
    if (gtk_widget_has_css_class(c, "default-decoration")) return c;
  }
  return nullptr;
}

GtkWidget* new_controls(GtkPackType side) {
  GtkWidget* controls = gtk_window_controls_new(side);
  // Aligned to a corner, the controls keep their natural size instead of being stretched over the
  // whole overlay.
  gtk_widget_set_halign(controls, side == GTK_PACK_START ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);
  gtk_widget_set_margin_start(controls, kControlsMargin);
  gtk_widget_set_margin_end(controls, kControlsMargin);
  return controls;
}

void on_controls_empty_changed(GObject*, GParamSpec*, gpointer root) {
  if (auto surface = surface_of_root(root)) update_title_bar_insets(*surface);
}

void hide_title_bar(Surface& surface, WindowChrome& chrome, GtkWindow* window) {
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  // When the placeholder is already the title bar, neither branch applies and nothing is replaced.
  if (titlebar && !chrome.placeholder_title_bar.is(titlebar)) {
    gtk_widget_set_visible(titlebar, FALSE);
    chrome.hidden_title_bar.set(titlebar);
  } else if (!titlebar) {
    if (GtkWidget* header = default_decoration(window)) {
      gtk_widget_set_visible(header, FALSE);
      chrome.hidden_title_bar.set(header);
    } else {
      GtkWidget* placeholder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_visible(placeholder, FALSE);
      // Recorded before it is installed, because installing may realize the window and enter this
      // function again; the inner call must recognise the placeholder rather than hide it as an
      // ordinary title bar.
      chrome.placeholder_title_bar.set(placeholder);
      set_titlebar_unrealized(window, placeholder);
    }
  }
  ObjectPtr<GtkWidget> overlay = chrome.overlay.get();
  // Realizing again may have run this already.
  if (overlay && !chrome.has_controls) {
    GtkWidget* start = new_controls(GTK_PACK_START);
    GtkWidget* end = new_controls(GTK_PACK_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), start);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay.get()), end);
    chrome.start_controls.set(start);
    chrome.end_controls.set(end);
    chrome.has_controls = true;
    g_signal_connect_object(start, "notify::empty", G_CALLBACK(on_controls_empty_changed), surface.root(),
                            GConnectFlags(0));
    g_signal_connect_object(end, "notify::empty", G_CALLBACK(on_controls_empty_changed), surface.root(),
                            GConnectFlags(0));
  }
}

// Undoes hide_title_bar. Each step checks its own slot, so it does nothing when no title bar was
// hidden.
void restore_title_bar(WindowChrome& chrome, GtkWindow* window) {
  if (ObjectPtr<GtkWidget> hidden = chrome.hidden_title_bar.get()) gtk_widget_set_visible(hidden.get(), TRUE);
  chrome.hidden_title_bar.set(nullptr);
  if (ObjectPtr<GtkWidget> placeholder = chrome.placeholder_title_bar.get()) {
    // Only the placeholder is taken off; a title bar set in the meantime stays.
    if (gtk_window_get_titlebar(window) == placeholder.get()) set_titlebar_unrealized(window, nullptr);
  }
  chrome.placeholder_title_bar.set(nullptr);
  ObjectPtr<GtkWidget> overlay = chrome.overlay.get();
  for (WeakWidget* slot : {&chrome.start_controls, &chrome.end_controls}) {
    ObjectPtr<GtkWidget> controls = slot->get();
    // gtk_overlay_remove_overlay only accepts a widget that is a child of that overlay.
    if (controls && overlay && gtk_widget_get_parent(controls.get()) == overlay.get()) {
      gtk_overlay_remove_overlay(GTK_OVERLAY(overlay.get()), controls.get());
    }
    slot->set(nullptr);
  }
  // Lets the next hide_title_bar create new controls.
  chrome.has_controls = false;
}

void set_window_frame(Surface& surface, const vyx::desktop::SetFrame& frame) {
  if (!frame.width && !frame.height) return;
  GtkWindow* window = window_of(surface);
  if (!window) return;
  int width = 0;
  int height = 0;
  // Supplies the dimension the request leaves out: with only a width of 800.4, the default width
  // becomes 800 and the height is passed back as it was.
  gtk_window_get_default_size(window, &width, &height);
  gtk_window_set_default_size(window, frame.width ? round_to_int(*frame.width) : width,
                              frame.height ? round_to_int(*frame.height) : height);
}

void set_title_bar(Surface& surface, const vyx::desktop::SetTitleBar& request) {
  WindowChrome& chrome = window_chrome(surface);
  // Compared before the new height overwrites the old one. It matters only when the style stays
  // the same, as apply_title_bar_style updates the insets anyway.
  const bool height_changed = chrome.title_bar_height != request.height;
  chrome.title_bar_height = request.height;
  if (request.style == chrome.style) {
    if (height_changed) update_title_bar_insets(surface);
    return;
  }
  chrome.style = request.style;
  if (GtkWindow* window = window_of(surface)) {
    apply_title_bar_style(surface, window);
    update_menu_bar_visibility(surface);
  }
}

int read_double_click_setting(const char* name, int fallback) {
  GtkSettings* settings = gtk_settings_get_default();
  int value = fallback;
  // `name` must be an integer property, since the value is written straight into an int. Without
  // default settings the fallback is returned.
  if (settings) g_object_get(settings, name, &value, nullptr);
  return value;
}

}  // namespace

// Null while the root view is in no window, so callers have to check.
GtkWindow* window_of(Surface& surface) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(surface.root()));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Closing can destroy the window, so it waits for the main loop, after the caller has returned.
// The reference taken here keeps the pointer valid until then and is dropped with the idle source.
void close_window_on_idle(GtkWindow* window) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        gtk_window_close(GTK_WINDOW(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

// Created on first use, so callers need no null check.
WindowChrome& window_chrome(Surface& surface) {
  if (!surface.chrome) surface.chrome = std::make_shared<WindowChrome>();
  return *surface.chrome;
}

// An override is used as it is, even below the minimum. Otherwise heights of 24 and 30 give 30 +
// 12 = 42, raised to 46, and a height of 40 gives 52.
float title_bar_height(std::optional<float> height_override, float start_height, float end_height) {
  if (height_override) return *height_override;
  return std::max(std::max(start_height, end_height) + kControlsPadding, kMinTitleBarHeight);
}

void install_window_chrome(Surface& surface, GtkWidget* overlay, GtkWidget* chrome_box) {
  WindowChrome& chrome = window_chrome(surface);
  chrome.overlay.set(overlay);
  chrome.chrome_box.set(chrome_box);
  // Connected without user data, as the handler receives the root as the emitting widget. A second
  // call for the same root would connect the handler twice.
  g_signal_connect(surface.root(), "realize", G_CALLBACK(on_window_realized), nullptr);
}

void apply_title_bar_style(Surface& surface, GtkWindow* window) {
  WindowChrome& chrome = window_chrome(surface);
  if (chrome.style == vyx::TitleBarStyle::Hidden) {
    hide_title_bar(surface, chrome, window);
  } else {
    restore_title_bar(chrome, window);
  }
  update_title_bar_insets(surface);
  // Again once the controls have their real size.
  idle_boxed(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        // The idle source holds the surface only weakly; if it is gone by then, nothing is
        // updated.
        if (auto s = boxed_surface(data)) update_title_bar_insets(*s);
        return G_SOURCE_REMOVE;
      },
      surface.weak_from_this());
}

void update_title_bar_insets(Surface& surface) {
  WindowChrome& chrome = window_chrome(surface);
  // These defaults are what gets reported in fullscreen or without both controls.
  vyx::EdgeInsets insets;
  ObjectPtr<GtkWidget> start = chrome.start_controls.get();
  ObjectPtr<GtkWidget> end = chrome.end_controls.get();
  GtkWindow* window = window_of(surface);
  if (start && end) {
    if (window && gtk_window_is_fullscreen(window)) {
      gtk_widget_set_visible(start.get(), FALSE);
      gtk_widget_set_visible(end.get(), FALSE);
    } else {
      const bool start_empty = gtk_window_controls_get_empty(GTK_WINDOW_CONTROLS(start.get()));
      const bool end_empty = gtk_window_controls_get_empty(GTK_WINDOW_CONTROLS(end.get()));
      // Visibility is set before measuring, because a hidden widget would measure 0.
      gtk_widget_set_visible(start.get(), !start_empty);
      gtk_widget_set_visible(end.get(), !end_empty);
      const float a = controls_height(start.get());
      const float b = controls_height(end.get());
      const float h = title_bar_height(chrome.title_bar_height, a, b);
      // Centres each side in the bar: with heights 24 and 30 and a bar of 46, the top margins are
      // 11 and 8.
      gtk_widget_set_margin_top(start.get(), round_to_int((h - a) * 0.5));
      gtk_widget_set_margin_top(end.get(), round_to_int((h - b) * 0.5));
      // An empty side takes no room. Controls measuring 90 with their margins give an inset of
      // 102.
      float left = start_empty ? 0 : controls_width(start.get()) + kControlsPadding;
      float right = end_empty ? 0 : controls_width(end.get()) + kControlsPadding;
      // Insets are physical left and right, while the start side lies on the right in
      // right-to-left text.
      if (gtk_widget_get_direction(start.get()) == GTK_TEXT_DIR_RTL) std::swap(left, right);
      insets = vyx::EdgeInsets{h, right, 0, left};
    }
  }
  // Realizing, the idle pass and the signals often arrive at the same result; this keeps them from
  // sending the metrics again.
  if (insets == surface.display.title_bar_insets) return;
  vyx::DisplayInfo info = surface.display;
  info.title_bar_insets = insets;
  send_display_metrics(surface, std::move(info));
}

void update_menu_bar_visibility(Surface& surface) {
  WindowChrome& chrome = window_chrome(surface);
  ObjectPtr<GtkWidget> bar = chrome.menu_bar.get();
  if (!bar) return;
  GtkWindow* window = window_of(surface);
  // Being in no window counts as not fullscreen.
  const bool fullscreen = window && gtk_window_is_fullscreen(window);
  gtk_widget_set_visible(bar.get(), !fullscreen && chrome.style == vyx::TitleBarStyle::Default);
}

// Answers true when the event was used for the window, including a double click whose configured
// action is to do nothing.
bool title_bar_pressed(Surface& surface, GdkEvent* event, float x, float y) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return false;
  // Read only after the type check, since this accessor is valid for button events alone.
  const guint button = gdk_button_event_get_button(event);
  if (button != GDK_BUTTON_PRIMARY && button != GDK_BUTTON_SECONDARY) return false;
  if (!is_window_drag_area(surface, x, y)) return false;
  GtkWindow* window = window_of(surface);
  GdkSurface* gdk_surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  if (!gdk_surface || !GDK_IS_TOPLEVEL(gdk_surface)) return false;
  GdkToplevel* toplevel = GDK_TOPLEVEL(gdk_surface);

  if (button == GDK_BUTTON_SECONDARY) {
    gdk_toplevel_show_window_menu(toplevel, event);
    return true;
  }
  double px = 0;
  double py = 0;
  // This position is relative to the event's GdkSurface, as gdk_toplevel_begin_move expects, and
  // is kept apart from the x and y passed in.
  if (!gdk_event_get_position(event, &px, &py)) return false;
  const int double_time = read_double_click_setting("gtk-double-click-time", 400);
  const int double_distance = read_double_click_setting("gtk-double-click-distance", 5);
  const uint32_t time = gdk_event_get_time(event);
  WindowChrome& chrome = window_chrome(surface);
  // Both limits are inclusive and distance is checked per axis. With 400 ms and 5 pixels, a stored
  // press at 1000 ms and (10, 10) pairs with an event at 1300 ms and (14, 8), but not with one at
  // 1500 ms.
  const bool double_click = chrome.last_press && time - chrome.last_press->time <= static_cast<uint32_t>(double_time) &&
                            std::abs(px - chrome.last_press->x) <= double_distance &&
                            std::abs(py - chrome.last_press->y) <= double_distance;
  if (!double_click) {
    chrome.last_press = WindowChrome::Press{time, px, py};
    gdk_toplevel_begin_move(toplevel, gdk_event_get_device(event), static_cast<int>(button), px, py, time);
    return true;
  }
  // Forgotten once paired, so a third click begins a new pair instead of acting again.
  chrome.last_press.reset();
  CharPtr action;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-titlebar-double-click", &raw, nullptr);
    // g_object_get returns a newly allocated string, which `action` now owns. `what` below only
    // points into it.
    action.reset(raw);
  }
  const std::string_view what = action ? action.get() : "";
  if (what == "none" || what == "lower") return true;
  if (what == "menu") {
    gdk_toplevel_show_window_menu(toplevel, event);
  } else if (what == "minimize") {
    gtk_window_minimize(window);
  } else {
    // Reached for every other value, including an absent or empty setting.
    toggle_maximize(surface);
  }
  return true;
}

void toggle_maximize(Surface& surface) {
  GtkWindow* window = window_of(surface);
  if (!window) return;
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

// No insets are touched here: the change of the window's fullscreened property brings
// on_fullscreen_changed, which updates them and the menu bar.
void toggle_fullscreen(Surface& surface) {
  GtkWindow* window = window_of(surface);
  if (!window) return;
  if (gtk_window_is_fullscreen(window)) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}

void run_desktop_command(Surface& surface, const vyx::DesktopCommand& command) {
  namespace d = vyx::desktop;
  // May be null. Commands that act only on the window are then dropped, while SetTitleBar and
  // SetMenu still store their state for on_window_realized.
  GtkWindow* window = window_of(surface);
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, d::SetTitle>) {
          if (window) gtk_window_set_title(window, c.title.c_str());
        } else if constexpr (std::is_same_v<C, d::SetTitleBar>) {
          set_title_bar(surface, c);
        } else if constexpr (std::is_same_v<C, d::Minimize>) {
          if (window) gtk_window_minimize(window);
        } else if constexpr (std::is_same_v<C, d::ToggleMaximize>) {
          toggle_maximize(surface);
        } else if constexpr (std::is_same_v<C, d::ToggleFullScreen>) {
          toggle_fullscreen(surface);
        } else if constexpr (std::is_same_v<C, d::SetFrame>) {
          set_window_frame(surface, c);
        } else if constexpr (std::is_same_v<C, d::OrderFront>) {
          if (window) gtk_window_present(window);
        } else if constexpr (std::is_same_v<C, d::Close>) {
          if (window) close_window_on_idle(window);
        } else if constexpr (std::is_same_v<C, d::SetMenu>) {
          // Stores a copy, so the menu outlives the command; a command without a menu clears the
          // stored one.
          window_chrome(surface).application_menu =
              c.menu ? std::make_shared<const vyx::MenuItems>(*c.menu) : nullptr;
          if (window) install_window_menu(surface, window);
        } else if constexpr (std::is_same_v<C, d::PopupMenu>) {
          popup_menu(surface, c.items, c.at);
        } else {
          // SetLevel and SetMenuBar have no meaning on this desktop.
        }
      },
      command);
}

}  // namespace vyx::host
