#pragma once
// The application's own window chrome: drawn window controls and menu
// button, the header bar of secondary windows, the "dark" class that follows
// the UI host's theme, and the Tab hand-off between the main header bar and
// the page's key focus. GTK main thread only, except post_header_focus.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace corvanta::app::native {

inline constexpr const char* kWindowClass = "corvanta-window";
inline constexpr const char* kDarkClass = "dark";
inline constexpr const char* kHeaderClass = "corvanta-header";
inline constexpr const char* kTitleClass = "corvanta-title";
inline constexpr const char* kBackClass = "corvanta-back";
inline constexpr const char* kWindowControlClass = "corvanta-window-control";
inline constexpr const char* kMeshClass = "corvanta-mesh";
inline constexpr const char* kSettingsClass = "settings";

enum class WindowControl : uint8_t { Minimize = 0, Maximize = 1, Close = 2 };

// "Minimize", "Maximize" or "Close"; any other byte reads as Close.
const char* window_control_label(uint8_t kind);

// Draw functions of GtkDrawingArea, in the area's CSS colour. The window
// control takes its kind byte as `data` (GUINT_TO_POINTER).
void draw_window_control(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data);
void draw_back_chevron(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data);
void draw_menu_dots(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data);

// A vertically centred button holding a 13 x 13 drawing, with `label` as
// its tooltip and accessible label.
GtkWidget* drawn_button(GtkDrawingAreaDrawFunc draw, gpointer data, int top_margin, const char* label);
GtkWidget* window_control_button(uint8_t kind, int top_margin);
GtkWidget* menu_button(const char* tooltip);

// The header bar of the secondary windows; `dark` is fixed at creation.
GtkWidget* build_dialog_header(const char* title, bool dark);

// Puts "corvanta-window" on the widget's root window and copies the
// widget's "dark" class there; nothing without a GtkWindow root.
void apply_window_theme_classes(GtkWidget* widget);
void apply_window_dark_class(GtkWidget* header, bool dark);

// The host widget carrying "vyx-dark" or "vyx-light", searched breadth
// first at most four levels deep (a new reference, or null).
GtkWidget* find_theme_carrier(GtkWidget* start);
std::optional<bool> is_dark_theme(GtkWidget* start);

// The main header bar of this thread (held weakly).
void register_header_bar(GtkWidget* header);
void focus_header_bar(uint8_t direction);
// Schedules focus_header_bar on the GTK main context at idle priority;
// callable from any thread.
void post_header_focus(uint8_t direction);
gboolean header_bar_tab_key(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                            gpointer data);

}  // namespace corvanta::app::native
