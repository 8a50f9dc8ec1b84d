/*
 * Copies a text while replacing its placeholders with a name.
 */
#include "core/base/fill_name.hpp"

namespace corvanta {

std::string fill_name(std::string_view text, std::string_view name) {
  std::string out;
  out.reserve(text.size() + name.size());
  size_t from = 0;
  for (size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", from)) {
    out.append(text.substr(from, at - from));
    out.append(name);
    // Searching goes on in text, past the two braces: "{}b" resumes at 2.
    from = at + 2;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace corvanta
