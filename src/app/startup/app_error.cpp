/*
 * Turns a fatal error and its chain of causes into printable text, numbering the causes only when
 * there are several.
 */
#include "src/app/startup/app_error.hpp"

#include <cstdio>

namespace corvanta::app::startup {

std::string format_app_error(const AppError& error) {
  std::string out = "Error: " + error.text + "\n";
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) return out + "    " + error.causes.front() + "\n";
  for (size_t i = 0; i < error.causes.size(); ++i) {
    char number[32];
    // Right-aligned in five columns: index 0 becomes "    0: ".
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number + error.causes[i] + "\n";
  }
  return out;
}

}  // namespace corvanta::app::startup
