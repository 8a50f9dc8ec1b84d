#include "core/base/unicode_space.hpp"

#include "core/base/utf8.hpp"

namespace corvanta {
namespace {

char32_t decode(std::string_view bytes, size_t length) {
  auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Length of the character that starts `text` when it is well-formed and
// `is_space`, else 0.
template <class IsSpace>
size_t leading_space(std::string_view text, IsSpace is_space) {
  if (text.empty()) return 0;
  size_t bad = 0;
  size_t length = utf8::sequence_length(text, bad);
  return length != 0 && is_space(decode(text, length)) ? length : 0;
}

// Length of the character that ends `text` when it is well-formed and
// `is_space`, else 0.
template <class IsSpace>
size_t trailing_space(std::string_view text, IsSpace is_space) {
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    size_t bad = 0;
    if (utf8::sequence_length(tail, bad) == length) return is_space(decode(tail, length)) ? length : 0;
  }
  return 0;
}

template <class IsSpace>
std::string_view trim_start_by(std::string_view text, IsSpace is_space) {
  while (size_t n = leading_space(text, is_space)) text.remove_prefix(n);
  return text;
}

template <class IsSpace>
std::string_view trim_end_by(std::string_view text, IsSpace is_space) {
  while (size_t n = trailing_space(text, is_space)) text.remove_suffix(n);
  return text;
}

bool is_blank(char32_t c) { return c != '\n' && c != '\r' && is_unicode_space(c); }

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space_start(std::string_view text) { return trim_start_by(text, is_unicode_space); }

std::string_view trim_unicode_space_end(std::string_view text) { return trim_end_by(text, is_unicode_space); }

std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

std::string_view trim_blanks(std::string_view text) { return trim_end_by(trim_start_by(text, is_blank), is_blank); }

}  // namespace corvanta
