/*
 * Builds SVG text and wraps it in elements. A stroke icon is composed anew for each theme: the
 * themed colour is resolved for light or dark, written as CSS text and placed in a 24-unit frame
 * around the caller's markup. The application icon takes another path: its stored drawing is
 * cropped once, kept for the life of the process, and shown inside a view that supplies the
 * shadow.
 */
#include "src/app/invite_view/stroke_icons.hpp"

#include <cstdio>

namespace corvanta::app::invite_view {
namespace {

// The inner group scales a 256-unit square by 3.2 to 819.2 and moves it by 102.4, which leaves a
// margin of 102.4 on each side of the 1024 box. The crop relies on these numbers, so change both
// together.
constexpr std::string_view kAppIconSource =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\" "
    "viewBox=\"0 0 1024 1024\">\n"
    "<g transform=\"translate(102.4 102.4) scale(3.2)\">\n"
    "<rect width=\"256\" height=\"256\" rx=\"56.064\" fill=\"#ffffff\"/>\n"
    "<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n"
    "<path d=\"M50 174C62 136 73 95 82 76\" stroke=\"#d5dce3\" "
    "stroke-width=\"23\"/>\n"
    "<path d=\"M82 76C98 92 113 118 128 135\" stroke=\"#d5dce3\" "
    "stroke-width=\"23\"/>\n"
    "<path d=\"M128 135C143 118 158 92 174 76\" stroke=\"#d5dce3\" "
    "stroke-width=\"23\"/>\n"
    "<path d=\"M174 76C183 95 194 136 206 174\" stroke=\"#d5dce3\" "
    "stroke-width=\"23\"/>\n"
    "<path d=\"M50 174C62 136 73 95 82 76\" stroke=\"#5a6b82\" "
    "stroke-width=\"11\"/>\n"
    "<path d=\"M82 76C98 92 113 118 128 135\" stroke=\"#5a6b82\" "
    "stroke-width=\"11\"/>\n"
    "<path d=\"M128 135C143 118 158 92 174 76\" stroke=\"#5a6b82\" "
    "stroke-width=\"11\"/>\n"
    "<path d=\"M174 76C183 95 194 136 206 174\" stroke=\"#5a6b82\" "
    "stroke-width=\"11\"/>\n"
    "</g>\n"
    "<circle cx=\"50\" cy=\"174\" r=\"16\" fill=\"#fcfeff\"/>\n"
    "<circle cx=\"50\" cy=\"174\" r=\"13\" fill=\"#5a6b82\"/>\n"
    "<circle cx=\"82\" cy=\"76\" r=\"16\" fill=\"#fcfeff\"/>\n"
    "<circle cx=\"82\" cy=\"76\" r=\"13\" fill=\"#5a6b82\"/>\n"
    "<circle cx=\"128\" cy=\"135\" r=\"19.5\" fill=\"#fcfeff\"/>\n"
    "<circle cx=\"128\" cy=\"135\" r=\"16\" fill=\"#14243a\"/>\n"
    "<circle cx=\"174\" cy=\"76\" r=\"16\" fill=\"#fcfeff\"/>\n"
    "<circle cx=\"174\" cy=\"76\" r=\"13\" fill=\"#5a6b82\"/>\n"
    "<circle cx=\"206\" cy=\"174\" r=\"16\" fill=\"#fcfeff\"/>\n"
    "<circle cx=\"206\" cy=\"174\" r=\"13\" fill=\"#5a6b82\"/>\n"
    "</g>\n"
    "</svg>\n";

// Cropping the 10 % margin away leaves the rounded square filling the box.
constexpr std::string_view kAppIconSize = "width=\"1024\" height=\"1024\" viewBox=\"0 0 1024 1024\"";
// Replaces width and height too, so the cropped document carries no size of its own and takes the
// one its element sets.
constexpr std::string_view kAppIconCrop = "viewBox=\"102.4 102.4 819.2 819.2\"";

// Works by exact text match on the size attributes. If the stored header is edited and no longer
// matches, the text comes back uncropped, without an error.
std::string cropped_app_icon() {
  std::string text(kAppIconSource);
  if (size_t at = text.find(kAppIconSize); at != std::string::npos) text.replace(at, kAppIconSize.size(), kAppIconCrop);
  return text;
}

}  // namespace

std::string css_colour_text(vyx::Color colour) {
  // Room for '#', eight hex digits and the terminating zero.
  char buf[10];
  if (colour.alpha() == 0xff) {
    // Alpha sits in the lowest byte, so the shift drops it: 0x007AFFFF becomes #007AFF.
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(colour.rgba >> 8));
  } else {
    std::snprintf(buf, sizeof buf, "#%08X", static_cast<unsigned>(colour.rgba));
  }
  return buf;
}

std::string stroke_icon_svg(std::string_view markup, vyx::ThemedColor colour, bool dark) {
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' width='24' "
      "height='24' viewBox='0 0 24 24' fill='none' stroke='";
  out += css_colour_text(colour.resolve(dark));
  out += "' stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>";
  out += markup;
  out += "</svg>";
  return out;
}

vyx::Element inline_stroke_icon(std::string_view markup, vyx::ThemedColor colour, float size) {
  // The markup is copied into the closure because the view may point at text that is gone by the
  // time the drawing is requested.
  return vyx::svg([markup = std::string(markup), colour](bool dark) { return stroke_icon_svg(markup, colour, dark); },
                  vyx::Styles().size(size, size).no_shrink());
}

const std::string& app_icon_document() {
  static const std::string kCropped = cropped_app_icon();
  return kCropped;
}

vyx::Element app_icon_svg(const view::Palette& palette, float size) {
  const vyx::ThemedColor shadow = palette.blue.scaled_alpha(0.22f);
  // The radius factor follows the drawing, 56.064 / 256 = 0.219, so the shadow has the same
  // rounded outline as the icon at any size.
  return vyx::view(vyx::Styles()
                       .size(size, size)
                       .no_shrink()
                       .corner_radius(0.219f * size)
                       .shadow(vyx::Shadow{shadow, 0, 0.08f * size, 0.32f * size, 0}))
      .child(vyx::svg([](bool) { return app_icon_document(); }, vyx::Styles().size(size, size)));
}

}  // namespace corvanta::app::invite_view
