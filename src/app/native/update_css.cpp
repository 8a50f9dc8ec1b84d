/*
 * Builds the style sheet of the secondary windows as text and adds it to the default display. The
 * colour rules are a template that is expanded once for each theme, with placeholders replaced by
 * the window class, a fixed background or a palette colour. Both results sit in the sheet
 * together, so a window changes theme by its "dark" class and the text is not built again.
 */
#include "src/app/native/update_css.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "src/app/native/window_css.hpp"

namespace corvanta::app::native {

namespace {

// Holds no colours, so one copy serves both themes. The window class is spelled out here, so a
// change to kUpdateWindowClass has to be repeated in these rules.
constexpr std::string_view kUpdateSizesCss =
    "\n"
    ".corvanta-update .u-body label { font-family: Adwaita Sans, Inter, Ubuntu Sans, system-ui; font-size: 11px; }\n"
    ".corvanta-update .u-body .u-title { font-size: 13px; font-weight: 700; }\n"
    ".corvanta-update .u-body .u-about-title { font-size: 17px; font-weight: 600; }\n"
    ".corvanta-update .u-body .u-callout { font-size: 12px; }\n"
    ".corvanta-update .u-body .u-caption { font-size: 10px; }\n"
    ".corvanta-update .u-body button { min-height: 20px; padding: 0 12px; border-radius: 5px; background-image: none; "
    "border: none; }\n"
    ".corvanta-update .u-body button label, .corvanta-update .u-body checkbutton label { font-size: 13px; }\n"
    ".corvanta-update .u-body button:disabled, .corvanta-update .u-body checkbutton:disabled { opacity: 0.45; }\n"
    ".corvanta-update .u-body progressbar trough, .corvanta-update .u-body progressbar progress { min-height: 6px; "
    "border-radius: 3px; }\n";

// The colour rules with "@u@" standing for the window class (with ".dark"
// appended in the dark block), "@base@" for the background and "@role@" for
// a colour of the table.
constexpr std::string_view kUpdateColourRules =
    "window.@u@, window.@u@.background { background: @base@; color: @text@; }\n"
    ".@u@ .u-body .u-secondary { color: @secondary@; }\n"
    ".@u@ .u-body button { background: @button@; color: @text@; box-shadow: 0 0 0 1px @outline@; }\n"
    ".@u@ .u-body button.u-default { background: @accent@; color: #ffffff; box-shadow: none; }\n"
    ".@u@ .u-body .u-notes { background: @notes@; border: 1px solid @notes border@; }\n"
    ".@u@ .u-body .u-notes textview, .@u@ .u-body .u-notes textview text { background: transparent; color: @text@; }\n"
    ".@u@ .u-body progressbar trough { background: @trough@; }\n"
    ".@u@ .u-body progressbar progress { background: @accent@; }\n";

// Copies the rules up to each placeholder, then writes its value. In the dark block ".@u@ .u-body"
// becomes ".corvanta-update.dark .u-body". The '@' signs must come in pairs, so a rule cannot use
// a literal one.
std::string update_colour_block(const view::Palette& palette, bool dark) {
  std::string out;
  std::string_view rules = kUpdateColourRules;
  while (!rules.empty()) {
    const size_t open = rules.find('@');
    // Without a further '@', open is npos and this copies the whole remainder before the loop
    // ends.
    out.append(rules.substr(0, open));
    if (open == std::string_view::npos) break;
    const size_t close = rules.find('@', open + 1);
    const std::string_view name = rules.substr(open + 1, close - open - 1);
    rules.remove_prefix(close + 1);
    if (name == "u") {
      out.append(kUpdateWindowClass);
      if (dark) out.append(".dark");
    } else if (name == "base") {
      out.append(dark ? "#1e1e1e" : "#ffffff");
    } else {
      // Names are compared whole, so "notes" does not also match "notes border". A name missing
      // from the table writes nothing.
      for (const UpdateCssColour& colour : kUpdateCssColours) {
        if (name == colour.role) out.append(update_css_colour((palette.*colour.entry).resolve(dark), colour.alpha));
      }
    }
  }
  return out;
}

}  // namespace

// Channels come from the top three bytes: 0x72 in the highest gives 114. The colour's own alpha
// byte is ignored in favour of `alpha`.
std::string update_css_colour(vyx::Color colour, double alpha) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", unsigned(colour.rgba >> 24), unsigned(colour.rgba >> 16 & 0xff),
                unsigned(colour.rgba >> 8 & 0xff), alpha);
  return text;
}

std::string update_css_text(const view::Palette& palette) {
  std::string css(kUpdateSizesCss);
  css += update_colour_block(palette, false);
  // A dark window matches the light rules too; the extra class makes these selectors more
  // specific, so they win.
  css += update_colour_block(palette, true);
  return css;
}

void ensure_update_css() {
  thread_local bool update_css_installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || update_css_installed) return;
  update_css_installed = true;
  g_object_unref(add_css_block(display, "UPDATE_CSS", update_css_text(view::theme_palette()), kUpdateCssPriority));
}

}  // namespace corvanta::app::native
