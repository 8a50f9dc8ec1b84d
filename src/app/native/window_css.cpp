/*
 * Holds three stylesheets for the application's windows and header bars and adds them to a display
 * as separate providers. ensure_window_css is the once-per-process entry; it calls
 * install_window_css, which passes each block to add_css_block with its own name and priority.
 * Parse problems come back through a signal to report_parse_error, which writes a line naming the
 * block to stderr. Dark colours hang on a dark class on the window or header bar, and several
 * rules depend on their order within a block because their selectors are equally specific.
 */
#include "src/app/native/window_css.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/glib/glib_ptr.hpp"
#include "core/base/error.hpp"
#include "host/gtk/gtk_compat.hpp"

namespace corvanta::app::native {

namespace {

// The header bar rule names :backdrop as well, so that an unfocused window keeps the same look.
// Round buttons have a radius of half their size, 14 for 28 px and 12 for 24 px, so change the two
// together. A back button inside box.end matches both sizes and gets 24 px, because that selector
// is more specific. The mesh label's right margin goes from 6 to 12 px in a settings header for
// the same reason. Captions are matched through the window, not the header, so the dark class must
// be on the window for them.
constexpr std::string_view kTitlebarText =
    "\n"
    "headerbar.corvanta-header, headerbar.corvanta-header:backdrop { min-height: 48px; padding: 0 9px; margin: 0; background: none; box-shadow: none; border: none; border-bottom: 1px solid rgba(0,0,0,0.10); color: rgba(0,0,0,0.85); }\n"
    "headerbar.corvanta-header.dark, headerbar.corvanta-header.dark:backdrop { border-bottom-color: rgba(255,255,255,0.10); color: rgba(255,255,255,0.85); }\n"
    ".corvanta-header .corvanta-title { font-family: Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 9.75pt; font-weight: 600; margin: 1px 0 0; }\n"
    ".corvanta-header .corvanta-back { min-width: 28px; min-height: 28px; padding: 0; border-radius: 14px; background: none; box-shadow: none; border: none; color: rgba(60,60,67,0.6); }\n"
    ".corvanta-header.dark .corvanta-back { color: rgba(235,235,245,0.6); }\n"
    ".corvanta-header .corvanta-back:hover, .corvanta-header .corvanta-back:focus-visible { background: rgba(0,0,0,0.08); }\n"
    ".corvanta-header.dark .corvanta-back:hover, .corvanta-header.dark .corvanta-back:focus-visible { background: rgba(255,255,255,0.08); }\n"
    ".corvanta-header .corvanta-mesh { font-family: Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 9pt; font-weight: 600; margin-top: 4px; color: #1c7d94; }\n"
    ".corvanta-header.dark .corvanta-mesh { color: #58b0c3; }\n"
    ".corvanta-header box.end { border-spacing: 2px; }\n"
    ".corvanta-header .corvanta-mesh { margin-right: 6px; }\n"
    ".corvanta-header box.start { margin-left: 11px; }\n"
    ".corvanta-header.settings .corvanta-mesh { margin-right: 12px; }\n"
    ".corvanta-header button.corvanta-window-control, .corvanta-header box.end > button.corvanta-back { min-width: 24px; min-height: 24px; border-radius: 12px; }\n"
    "window.corvanta-window .corvanta-caption { color: rgba(60,60,67,0.6); font-size: 11px; }\n"
    "window.corvanta-window.dark .corvanta-caption { color: rgba(235,235,245,0.6); }\n";

// Background layers are listed from top to bottom. The first gradient tints the upper edge at 11
// %, fades out at half height, then builds a second tint up to 9 % at the lower edge. Below it
// lies a flat veil of 76 % opacity, which lets 24 % of the diagonal gradient through, and a solid
// colour comes last. The veil is written as a gradient between two equal colours because only the
// final layer may be a plain colour. The last rule clears the backgrounds of the vyx-light and
// vyx-dark widgets, which would otherwise cover all this.
constexpr std::string_view kPanelBackgroundText =
    "\n"
    "window.corvanta-window, window.corvanta-window.background { background: linear-gradient(to bottom, rgba(28,125,148,0.11) 0%, rgba(28,125,148,0) 50%, rgba(42,102,189,0) 50%, rgba(42,102,189,0.09) 100%), linear-gradient(rgba(240,244,248,0.76), rgba(240,244,248,0.76)), linear-gradient(to bottom right, #eaf1f8, #dce8f3) #eaf1f8; }\n"
    "window.corvanta-window.dark, window.corvanta-window.dark.background { background: linear-gradient(to bottom, rgba(88,176,195,0.11) 0%, rgba(88,176,195,0) 50%, rgba(114,167,239,0) 50%, rgba(114,167,239,0.09) 100%), linear-gradient(rgba(36,39,52,0.76), rgba(36,39,52,0.76)), linear-gradient(to bottom right, #0d1622, #142234) #0d1622; }\n"
    "window.corvanta-window .vyx-light, window.corvanta-window .vyx-dark { background-color: transparent; background-image: none; }\n";

// Order matters here. The dark popover's modelbutton colour is exactly as specific as the later
// :hover and :selected rule, so the highlighted text turns white only because that rule follows;
// the accelerator colours work the same way. Likewise selection:backdrop must stay after
// selection:focus to win. The spinner is a bordered ring with a transparent top, invisible until
// :checked; its dark rule has to repeat the transparent top because border-color resets all four
// sides. The switch's height of 18 px is the 16 px slider plus its 1 px margin above and below.
constexpr std::string_view kAccentText =
    "\n"
    "@keyframes corvanta-spin { to { transform: rotate(1turn); } }\n"
    "window.corvanta-window text:not(.vyx-composing), window.corvanta-window textview:not(.vyx-composing) > text { caret-color: #007aff; -gtk-secondary-caret-color: #007aff; }\n"
    "window.corvanta-window.dark text:not(.vyx-composing), window.corvanta-window.dark textview:not(.vyx-composing) > text { caret-color: #0a84ff; -gtk-secondary-caret-color: #0a84ff; }\n"
    "window.corvanta-window text.vyx-composing, window.corvanta-window textview.vyx-composing > text { caret-color: transparent; -gtk-secondary-caret-color: transparent; }\n"
    "window.corvanta-window selection, window.corvanta-window selection:focus { background-color: #b3d7ff; color: rgba(0,0,0,0.85); }\n"
    "window.corvanta-window selection:backdrop { background-color: #dcdcdc; color: rgba(0,0,0,0.85); }\n"
    "window.corvanta-window.dark selection, window.corvanta-window.dark selection:focus { background-color: #3f638b; color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window.dark selection:backdrop { background-color: #464646; color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window *:focus-visible { outline-color: rgba(0,122,255,0.5); }\n"
    "window.corvanta-window.dark *:focus-visible { outline-color: rgba(10,132,255,0.5); }\n"
    "window.corvanta-window entry:focus-within, window.corvanta-window spinbutton:focus-within { outline: 1px solid rgba(28,125,148,0.75); outline-offset: -1px; box-shadow: none; }\n"
    "window.corvanta-window.dark entry:focus-within, window.corvanta-window.dark spinbutton:focus-within { outline-color: rgba(88,176,195,0.75); }\n"
    "window.corvanta-window *:drop(active) { box-shadow: inset 0 0 0 1px #007aff; }\n"
    "window.corvanta-window.dark *:drop(active) { box-shadow: inset 0 0 0 1px #0a84ff; }\n"
    "window.corvanta-window checkbutton > check, window.corvanta-window checkbutton > radio { min-width: 14px; min-height: 14px; padding: 0; border: 1px solid rgba(0,0,0,0.2); background-color: #ffffff; }\n"
    "window.corvanta-window checkbutton > check { border-radius: 3px; }\n"
    "window.corvanta-window checkbutton > radio { border-radius: 9999px; }\n"
    "window.corvanta-window.dark checkbutton > check, window.corvanta-window.dark checkbutton > radio { border-color: rgba(255,255,255,0.2); background-color: rgba(255,255,255,0.12); }\n"
    "window.corvanta-window checkbutton > check:checked, window.corvanta-window checkbutton > check:indeterminate, window.corvanta-window checkbutton > radio:checked, window.corvanta-window checkbutton > radio:indeterminate { background-color: #007aff; background-image: none; border-color: #007aff; color: #ffffff; }\n"
    "window.corvanta-window.dark checkbutton > check:checked, window.corvanta-window.dark checkbutton > check:indeterminate, window.corvanta-window.dark checkbutton > radio:checked, window.corvanta-window.dark checkbutton > radio:indeterminate { background-color: #0a84ff; border-color: #0a84ff; }\n"
    "window.corvanta-window switch { min-width: 32px; min-height: 18px; padding: 0; border: none; border-radius: 9999px; background-color: rgba(0,0,0,0.1); background-image: none; }\n"
    "window.corvanta-window.dark switch { background-color: rgba(255,255,255,0.15); }\n"
    "window.corvanta-window switch:checked { background-color: #2f855a; background-image: none; border-color: #2f855a; }\n"
    "window.corvanta-window.dark switch:checked { background-color: #62b983; border-color: #62b983; }\n"
    "window.corvanta-window switch > slider { min-width: 16px; min-height: 16px; margin: 1px; padding: 0; border: none; border-radius: 9999px; background-color: #ffffff; background-image: none; box-shadow: 0 1px 1px rgba(0,0,0,0.25); }\n"
    "window.corvanta-window spinner { color: #007aff; background: none; box-shadow: none; min-width: 16px; min-height: 16px; padding: 0; opacity: 0; -gtk-icon-source: none; border: 2px solid #007aff; border-top-color: transparent; border-radius: 9999px; }\n"
    "window.corvanta-window spinner:checked { opacity: 1; animation: corvanta-spin 1s linear infinite; }\n"
    "window.corvanta-window.dark spinner { color: #0a84ff; border-color: #0a84ff; border-top-color: transparent; }\n"
    "window.corvanta-window progressbar > trough { min-height: 6px; min-width: 60px; padding: 0; border: none; border-radius: 3px; background-color: rgba(0,0,0,0.06); background-image: none; }\n"
    "window.corvanta-window.dark progressbar > trough { background-color: rgba(255,255,255,0.1); }\n"
    "window.corvanta-window progressbar > trough > progress { min-height: 6px; margin: 0; padding: 0; border-radius: 3px; }\n"
    "window.corvanta-window progressbar > trough > progress, window.corvanta-window levelbar > trough > block.filled, window.corvanta-window scale > trough > highlight { background-color: #007aff; background-image: none; border-color: #007aff; }\n"
    "window.corvanta-window.dark progressbar > trough > progress, window.corvanta-window.dark levelbar > trough > block.filled, window.corvanta-window.dark scale > trough > highlight { background-color: #0a84ff; border-color: #0a84ff; }\n"
    "window.corvanta-window scrollbar.horizontal slider { min-height: 6px; }\n"
    "window.corvanta-window scrollbar.vertical slider { min-width: 6px; }\n"
    "window.corvanta-window scrollbar slider { border-radius: 3px; background-color: rgba(0,0,0,0.5); border-color: transparent; }\n"
    "window.corvanta-window.dark scrollbar slider { background-color: rgba(255,255,255,0.5); }\n"
    "window.corvanta-window.dark popover > contents, window.corvanta-window.dark popover > arrow { background-color: #1e2d3e; background-image: none; border-color: rgba(255,255,255,0.10); color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window.dark popover modelbutton { color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window.dark popover modelbutton accelerator, window.corvanta-window.dark popover modelbutton:disabled { color: rgba(235,235,245,0.6); }\n"
    "window.corvanta-window.dark popover separator { background-color: rgba(255,255,255,0.10); }\n"
    "window.corvanta-window popover modelbutton:hover, window.corvanta-window popover modelbutton:selected, window.corvanta-window popover row:selected, window.corvanta-window row:selected, window.corvanta-window button.suggested-action { background-color: #007aff; background-image: none; color: #ffffff; }\n"
    "window.corvanta-window.dark popover modelbutton:hover, window.corvanta-window.dark popover modelbutton:selected, window.corvanta-window.dark popover row:selected, window.corvanta-window.dark row:selected, window.corvanta-window.dark button.suggested-action { background-color: #0a84ff; }\n"
    "window.corvanta-window popover modelbutton:hover accelerator, window.corvanta-window popover modelbutton:selected accelerator { color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window popover modelbutton:hover:backdrop, window.corvanta-window popover modelbutton:selected:backdrop, window.corvanta-window popover row:selected:backdrop, window.corvanta-window row:selected:backdrop { background-color: #dcdcdc; color: rgba(0,0,0,0.85); }\n"
    "window.corvanta-window.dark popover modelbutton:hover:backdrop, window.corvanta-window.dark popover modelbutton:selected:backdrop, window.corvanta-window.dark popover row:selected:backdrop, window.corvanta-window.dark row:selected:backdrop { background-color: #464646; color: rgba(255,255,255,0.85); }\n"
    "window.corvanta-window button.suggested-action:disabled, window.corvanta-window checkbutton > check:disabled, window.corvanta-window checkbutton > radio:disabled, window.corvanta-window switch:disabled, window.corvanta-window progressbar:disabled { opacity: 0.45; }\n"
    "window.corvanta-window link, window.corvanta-window link:visited, window.corvanta-window button.link, window.corvanta-window button.link:visited, window.corvanta-window button.link > label { color: #0068da; }\n"
    "window.corvanta-window.dark link, window.corvanta-window.dark link:visited, window.corvanta-window.dark button.link, window.corvanta-window.dark button.link:visited, window.corvanta-window.dark button.link > label { color: #419cff; }\n";

// Handles a provider's parsing-error signal, which fires once for each problem, so one block can
// produce several lines. The data pointer is the boxed block name that add_css_block attached to
// the handler.
void report_parse_error(GtkCssProvider*, GtkCssSection* section, const GError* error, gpointer data) {
  char* where = gtk_css_section_to_string(section);
  // Null text becomes an empty string, since a string_view must not be built from a null pointer.
  // The line copies the section text, so that can be freed straight afterwards.
  std::string line = css_parse_error_line(glib::unbox<std::string>(data), where ? where : "",
                                          error ? error->message : "");
  g_free(where);
  write_stderr(line);
}

// Covers the whole process, not one display, and only ensure_window_css reads or sets it.
std::atomic<bool> installed{false};

}  // namespace

// Views over string literals, set up at compile time: they can be read during static
// initialisation and their text lives as long as the program.
const std::string_view kTitlebarCss = kTitlebarText;
const std::string_view kPanelBackgroundCss = kPanelBackgroundText;
const std::string_view kAccentCss = kAccentText;

// Block ACCENT_CSS, section S and message M give "corvanta css parse error in ACCENT_CSS at S: M"
// and a newline. Nothing is escaped or shortened.
std::string css_parse_error_line(std::string_view block, std::string_view section, std::string_view message) {
  std::string line = "corvanta css parse error in ";
  line.append(block).append(" at ").append(section).append(": ").append(message).append("\n");
  return line;
}

// The caller owns the returned reference and must release it. The display holds a reference of its
// own, so the styles stay in force after that; keep the pointer only if the block is to be removed
// or reloaded later. The priority must not be negative, as it is converted to unsigned and would
// become a huge value.
GtkCssProvider* add_css_block(GdkDisplay* display, std::string_view name, std::string_view css, int priority) {
  GtkCssProvider* provider = gtk_css_provider_new();
  // Connected before loading, because errors are signalled while the text is being parsed. The
  // name is copied into a box since the view may not outlive this call, and the closure's destroy
  // function frees the box when the handler goes away.
  g_signal_connect_data(provider, "parsing-error", G_CALLBACK(report_parse_error),
                        glib::box(std::string(name)), glib::destroy_boxed_closure_data<std::string>, GConnectFlags(0));
  vyx::host::compat::load_css(provider, css);
  // Added after loading, so the display takes up the finished sheet in one step. Between providers
  // the higher priority wins whatever the selectors' specificity; within one block the usual
  // specificity and order decide.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), static_cast<guint>(priority));
  return provider;
}

// Each unref drops only the caller's reference, leaving the display as the owner. Every call adds
// three new providers and leaves the installed flag alone, so calling this directly and then
// ensure_window_css would load the blocks twice.
void install_window_css(GdkDisplay* display) {
  g_object_unref(add_css_block(display, "TITLEBAR_CSS", kTitlebarCss, kTitlebarCssPriority));
  g_object_unref(add_css_block(display, "PANEL_BACKGROUND_CSS", kPanelBackgroundCss, kPanelBackgroundCssPriority));
  g_object_unref(add_css_block(display, "ACCENT_CSS", kAccentCss, kAccentCssPriority));
}

void ensure_window_css() {
  GdkDisplay* display = gdk_display_get_default();
  // Checked before the flag is touched: a call made before a display exists leaves it unset, and a
  // later call can still install the styles.
  if (!display) return;
  // The exchange sets the flag and reads its old value in one step, so only one caller gets past
  // it. The flag is never cleared, which means a display opened later as the default gets no
  // styles from here.
  if (installed.exchange(true)) return;
  install_window_css(display);
}

}  // namespace corvanta::app::native
