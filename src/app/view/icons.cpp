/*
 * Turns icon names, SVG bodies and single paths into complete SVG text or elements. A name is
 * looked up in a static table, and stroke_icon_svg_document wraps the body found in an svg element
 * carrying the colour. icon_svg and body_icon_svg put that work in a callback which receives the
 * theme flag, so the colour is resolved when the callback runs. The path functions write their own
 * svg element at the caller's size, and path_icon_svg reads the theme from the engine itself.
 * Bodies and path data are inserted as they stand, so callers must pass valid SVG.
 */
#include "src/app/view/icons.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "vyx/engine/engine.hpp"

namespace corvanta::app::view {
namespace {

// Kept outside the table because it is the fallback of icon_shape. The table has no "monitor"
// entry, so that name reaches this drawing by the same fallback.
constexpr std::string_view kMonitor =
    "<rect x='2.5' y='3.5' width='19' height='13' rx='2'/><path d='M8.5 20.5h7'/><path d='M12 16.5v4'/>";

// The count is part of the type: raise it when adding an entry. If it exceeds the entries, the
// rest become empty names with empty bodies, and an empty name would then match one of them. Only
// "stop" and "play" are filled as a whole; other drawings with solid parts set fill='currentColor'
// on those shapes, which overrides the fill inherited from the svg element.
constexpr std::array<std::pair<std::string_view, IconShape>, 25> kIcons{{
    {"copy",
     {"<rect x='8' y='8' width='12' height='13' rx='2'/>"
      "<path d='M16 8V5a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h2'/>"}},
    {"back", {"<path d='m15 5-7 7 7 7'/>"}},
    {"lock", {"<rect x='5' y='10.5' width='14' height='10' rx='2'/><path d='M8 10.5V7.5a4 4 0 0 1 8 0v3'/>"}},
    {"plus", {"<path d='M12 4v16'/><path d='M4 12h16'/>"}},
    {"stop", {"<rect x='3.5' y='3.5' width='17' height='17' rx='3'/>", true}},
    {"play",
     {"<path d='M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.8l-12-7.5A1 1 0 0 0 7 4.5z'/>", true}},
    {"gear",
     {"<path d='M12.22 2h-.44a2 2 0 0 0-2 2v.18a2 2 0 0 1-1 1.73l-.43.25a2 2 0 0 1-2 0l-.15-.08a2 2 0 0 "
      "0-2.73.73l-.22.38a2 2 0 0 0 .73 2.73l.15.1a2 2 0 0 1 1 1.72v.51a2 2 0 0 1-1 1.74l-.15.09a2 2 0 0 "
      "0-.73 2.73l.22.38a2 2 0 0 0 2.73.73l.15-.08a2 2 0 0 1 2 0l.43.25a2 2 0 0 1 1 1.73V20a2 2 0 0 0 2 "
      "2h.44a2 2 0 0 0 2-2v-.18a2 2 0 0 1 1-1.73l.43-.25a2 2 0 0 1 2 0l.15.08a2 2 0 0 0 2.73-.73l.22-.39a2 "
      "2 0 0 0-.73-2.73l-.15-.08a2 2 0 0 1-1-1.74v-.5a2 2 0 0 1 1-1.74l.15-.09a2 2 0 0 0 .73-2.73l-.22-.38a2 "
      "2 0 0 0-2.73-.73l-.15.08a2 2 0 0 1-2 0l-.43-.25a2 2 0 0 1-1-1.73V4a2 2 0 0 0-2-2z'/>"
      "<circle cx='12' cy='12' r='3'/>"}},
    {"phone", {"<rect x='7' y='2.5' width='10' height='19' rx='2.4'/><path d='M10.5 5h3'/>"}},
    {"check", {"<path d='m5 12.5 4.5 4.5L19 7.5'/>"}},
    {"renew",
     {"<path d='M4.5 10a8 8 0 0 1 14-3l1.5 1.5'/><path d='M20 4v4.5h-4.5'/>"
      "<path d='M19.5 14a8 8 0 0 1-14 3L4 15.5'/><path d='M4 20v-4.5h4.5'/>"}},
    {"laptop", {"<rect x='4' y='5' width='16' height='11' rx='1.6'/><path d='M2 19h20'/>"}},
    {"qrcode",
     {"<rect x='3' y='3' width='7' height='7' rx='1'/><rect x='14' y='3' width='7' height='7' rx='1'/>"
      "<rect x='3' y='14' width='7' height='7' rx='1'/><path d='M14 14h3v3h-3zM18 18h3v3h-3zM14 20h1M20 14h1'/>"}},
    {"updown", {"<path d='m7 15 5 5 5-5'/><path d='m7 9 5-5 5 5'/>"}},
    {"folder",
     {"<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.2h8.5A1.5 1.5 0 0 1 21 8.7v9.8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 "
      "1.5 0 0 1 3 18.5z'/><path d='M3 10h18'/>"}},
    {"chevron", {"<path d='m9 5 7 7-7 7'/>"}},
    {"network",
     {"<circle cx='12' cy='12' r='9'/><path d='M3 12h18'/><path d='M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18'/>"}},
    {"warning",
     {"<path d='M10.3 3.9 2.4 18a2 2 0 0 0 1.7 3h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z' "
      "fill='currentColor' stroke='none'/>"}},
    {"expanded", {"<path d='m5 9 7 7 7-7'/>"}},
    {"terminal", {"<path d='m5 7 5 5-5 5'/><path d='M12 18h7'/>"}},
    {"lock-shield",
     {"<path d='M12 2.8 4.6 5.7v5.5c0 4.6 3.1 8.5 7.4 9.9 4.3-1.4 7.4-5.3 7.4-9.9V5.7z'/>"
      "<rect x='8.9' y='11' width='6.2' height='4.8' rx='1'/><path d='M10.3 11V9.5a1.7 1.7 0 0 1 3.4 0V11'/>"}},
    {"person-plus",
     {"<circle cx='9.5' cy='7.5' r='4'/><path d='M2.5 20.5a7 7 0 0 1 9.6-6.5'/>"
      "<path d='M11.9 17.5a5.6 5.6 0 1 0 11.2 0a5.6 5.6 0 1 0-11.2 0zM16.55 14.6h1.9v1.95h1.95v1.9h-1.95v1.95h-1.9"
      "v-1.95h-1.95v-1.9h1.95z' fill='currentColor' fill-rule='evenodd' stroke='none'/>"}},
    {"person-check",
     {"<circle cx='9.5' cy='7.5' r='4' fill='currentColor'/><path d='M2.5 20.5a7 7 0 0 1 12-4.9' "
      "fill='currentColor'/><path d='m15 17.5 2.5 2.5 4.5-5'/>"}},
    {"person-minus",
     {"<circle cx='9.5' cy='7.5' r='4'/><path d='M2.5 20.5a7 7 0 0 1 9.6-6.5'/>"
      "<path d='M11.9 17.5a5.6 5.6 0 1 0 11.2 0a5.6 5.6 0 1 0-11.2 0zM14.6 16.55h5.8v1.9h-5.8z' "
      "fill='currentColor' fill-rule='evenodd' stroke='none'/>"}},
    {"restart-circle",
     {"<circle cx='12' cy='12' r='9.5'/><path d='M16.2 9.6a4.8 4.8 0 1 0 .6 3.4'/>"
      "<path d='M16.6 6.6v3.3h-3.3'/>"}},
    {"arrow-clockwise", {"<path d='M19.5 12a7.5 7.5 0 1 1-2.2-5.3'/><path d='M19.5 3.5v4h-4'/>"}},
}};

// Writes the shortest text that reads back as the same float, so 24 gives "24" and 1.7 gives
// "1.7". to_chars ignores the locale, which keeps the decimal separator the point that SVG
// requires.
std::string number(float value) {
  char buf[32];
  auto [end, error] = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminating null, so the string is built from the range up to `end`.
  return error == std::errc() ? std::string(buf, end) : std::string("0");
}

bool current_theme_is_dark() {
  vyx::EngineContext* ctx = vyx::EngineContext::current();
  // Without an engine on this thread there is no theme to ask, and light is assumed.
  if (!ctx) return false;
  return ctx->display().with([](const vyx::DisplayInfo& d) { return d.dark; });
}

}  // namespace

IconShape icon_shape(std::string_view name) {
  // A linear scan. The returned body views a string literal, so it stays valid after `name` is
  // gone.
  for (const auto& [entry, shape] : kIcons) {
    if (entry == name) return shape;
  }
  return IconShape{kMonitor, false};
}

std::string stroke_icon_svg_document(std::string_view body, bool filled, vyx::ThemedColor colour, bool dark) {
  std::string css = colour.resolve(dark).css();
  // Exactly one of fill and stroke carries the colour. A filled icon has stroke 'none', so the
  // stroke width below has no effect on it unless a shape sets its own stroke.
  std::string fill = filled ? css : "none";
  std::string stroke = filled ? "none" : css;
  // The color attribute is what currentColor in a body resolves to; without it the solid parts of
  // icons such as "warning" would lose the themed colour.
  std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' color='";
  out += css;
  out += "' fill='" + fill + "' stroke='" + stroke;
  out += "' stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>";
  out += body;
  out += "</svg>";
  return out;
}

std::string icon_svg_document(std::string_view name, vyx::ThemedColor colour, bool dark) {
  IconShape shape = icon_shape(name);
  return stroke_icon_svg_document(shape.body, shape.filled, colour, dark);
}

vyx::Element icon_svg(std::string name, vyx::ThemedColor colour, float size) {
  // The callback owns the name, since icon_svg_document takes only a view and runs after this
  // function's parameter is gone. The drawing stays in 24 x 24 units; `size` sets the element's
  // box.
  return vyx::svg([name = std::move(name), colour](bool dark) { return icon_svg_document(name, colour, dark); },
                  vyx::Styles().size(size, size).no_shrink());
}

vyx::Element body_icon_svg(std::string body, vyx::ThemedColor colour, float size) {
  // The body is captured by value for the same reason. Passing false means stroked, though a shape
  // inside the body can still fill itself with currentColor.
  return vyx::svg([body = std::move(body), colour](bool dark) { return stroke_icon_svg_document(body, false, colour, dark); },
                  vyx::Styles().size(size, size).no_shrink());
}

std::string path_icon_svg_document(std::string_view path_data, vyx::ThemedColor colour, float width, float height,
                                   float stroke_width, bool dark) {
  // The same two numbers give the size and the viewBox, so one path unit is one pixel of the
  // document. A 10 by 6 icon gets viewBox '0 0 10 6', and its path data must be drawn in those
  // units rather than on the 24 x 24 grid.
  std::string w = number(width);
  std::string h = number(height);
  std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "' height='" + h + "' viewBox='0 0 " +
                    w + " " + h + "' fill='none' stroke='" + colour.resolve(dark).css() + "' stroke-width='" +
                    number(stroke_width) + "' stroke-linecap='round' stroke-linejoin='round'><path d='";
  out += path_data;
  out += "'/></svg>";
  return out;
}

std::string path_icon_svg(std::string_view path_data, vyx::ThemedColor colour, float width, float height,
                          float stroke_width) {
  // The theme is settled here and the result is plain text, so a string that has been stored keeps
  // its colour until this is called again.
  return path_icon_svg_document(path_data, colour, width, height, stroke_width, current_theme_is_dark());
}

}  // namespace corvanta::app::view
