#include "core/base/truncate_text.hpp"

namespace corvanta {

std::string truncate_text(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  // Continuation bytes (10xxxxxx) never start a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut(text.substr(0, end));
  cut += "\u2026";
  return cut;
}

}  // namespace corvanta
