#include "core/base/toml_quote.hpp"

#include "core/base/hex.hpp"

namespace corvanta {

std::string quote_toml_string(std::string_view text) {
  std::string out;
  out.reserve(6 * text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
        // without the cast, breaking up UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\\u00";
          hex::append_byte(out, static_cast<uint8_t>(c), hex::Case::Upper);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace corvanta
