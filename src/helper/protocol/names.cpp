/*
 * Checks short ASCII names byte by byte against a length limit, and turns an accepted interface
 * name into an owned string or an InterfaceName error.
 */
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::protocol {

bool is_identifier(std::string_view text, size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  for (char c : text) {
    // Explicit ranges keep the answer independent of the locale, unlike isalnum.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Expected<std::string, HelperError> interface_name(std::string_view text) {
  if (!is_interface_name(text)) return refuse(HelperErrorKind::InterfaceName);
  return std::string(text);
}

}  // namespace corvanta::helper::protocol
