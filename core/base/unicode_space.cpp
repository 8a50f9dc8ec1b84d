#include "core/base/unicode_space.hpp"

#include <cstdint>

namespace corvanta {
namespace {

// Length of the white-space character at the start of `text`, 0 when it is none.
size_t space_prefix_length(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return is_unicode_space(lead) ? 1 : 0;
  if (lead >= 0xC2 && lead < 0xE0 && text.size() >= 2) {
    char32_t c = (char32_t(lead & 0x1F) << 6) | (byte(1) & 0x3F);
    return is_unicode_space(c) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead < 0xF0 && text.size() >= 3) {
    char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return is_unicode_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character that ends `text`, 0 when it is none.
size_t space_suffix_length(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<uint8_t>(text.back()) < 0x80) return is_unicode_space(static_cast<uint8_t>(text.back())) ? 1 : 0;
  // Every non-ASCII space is two or three bytes long.
  for (size_t n : {size_t{2}, size_t{3}}) {
    if (text.size() < n) break;
    std::string_view tail = text.substr(text.size() - n);
    if (space_prefix_length(tail) == n) return n;
  }
  return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space_start(std::string_view text) {
  while (size_t n = space_prefix_length(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  while (size_t n = space_suffix_length(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

}  // namespace corvanta
