#pragma once
// The style sheets of every application window: header bars, the window
// background with the host's theme carriers, and the standard GTK controls.
// Each rule has a light form and a dark one under the class "dark".

#include <string>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkCssProvider GtkCssProvider;

namespace corvanta::app::native {

extern const std::string_view kTitlebarCss;
extern const std::string_view kPanelBackgroundCss;
extern const std::string_view kAccentCss;

inline constexpr int kTitlebarCssPriority = 600;
inline constexpr int kPanelBackgroundCssPriority = 601;
inline constexpr int kAccentCssPriority = 603;

// The line a parse error writes to standard error.
std::string css_parse_error_line(std::string_view block, std::string_view section, std::string_view message);

// Loads one named block into a new provider for the display; parse errors
// are reported by name and do not stop the rest of the block. Returns the
// provider (a new reference).
GtkCssProvider* add_css_block(GdkDisplay* display, std::string_view name, std::string_view css, int priority);

// Adds the three blocks to the display.
void install_window_css(GdkDisplay* display);

// Installs the blocks once per process for the default display; without a
// default display nothing happens and a later call tries again.
void ensure_window_css();

}  // namespace corvanta::app::native
