# Writes a C++ source defining kAppLogoSvg with the text of the application's
# icon, so the About window draws exactly the icon that is installed.
# Arguments: SVG, OUTPUT.
file(READ "${SVG}" svg)
if(svg MATCHES "\\)svg\"")
  message(FATAL_ERROR "${SVG} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.new"
"// Made at build time from ${SVG}.
#include <string_view>

namespace corvanta::app::native {

extern const std::string_view kAppLogoSvg;
const std::string_view kAppLogoSvg = R\"svg(${svg})svg\";

}  // namespace corvanta::app::native
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
