#include "core/base/unicode_space.hpp"

#include <cstdint>

namespace corvanta {
namespace {

struct Decoded {
  char32_t code_point;
  size_t length;
};

// Decodes the code point starting at `at`; invalid bytes count as one
// non-space unit so trimming stops at them instead of skipping them.
Decoded decode_at(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  return {code_point, length};
}

// Start of the code point that ends at `end` (exclusive).
size_t start_of_last(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

template <class IsSpace>
std::string_view trim_by(std::string_view text, IsSpace is_space) {
  size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (!is_space(d.code_point)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = start_of_last(text, end);
    Decoded d = decode_at(text, start);
    if (start + d.length != end || !is_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) { return trim_by(text, is_unicode_space); }

std::string_view trim_blanks(std::string_view text) {
  return trim_by(text, [](char32_t c) { return c != '\n' && c != '\r' && is_unicode_space(c); });
}

}  // namespace corvanta
