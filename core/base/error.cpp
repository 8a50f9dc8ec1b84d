#include "core/base/error.hpp"

#include <cerrno>
#include <cstring>

namespace corvanta {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  std::string text(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string with_context(std::string_view context, std::string_view text) {
  std::string out;
  out.reserve(context.size() + 2 + text.size());
  out.append(context).append(": ").append(text);
  return out;
}

}  // namespace corvanta
