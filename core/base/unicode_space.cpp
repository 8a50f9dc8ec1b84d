/*
 * Trims UTF-8 text by testing one whole character at a time at either end. The public functions
 * choose which characters count as space, and the trim_*_by loops drop them until a helper returns
 * 0, which it does for another kind of character, ill-formed bytes or empty text. Results are
 * views into the caller's buffer and copy nothing.
 */
#include "core/base/unicode_space.hpp"

#include "core/base/utf8.hpp"

namespace corvanta {
namespace {

// Length of the character that starts `text` when it is well-formed and
// `is_space`, else 0.
template <class IsSpace>
size_t leading_space(std::string_view text, IsSpace is_space) {
  if (text.empty()) return 0;
  size_t bad = 0;
  size_t length = utf8::sequence_length(text, bad);
  return length != 0 && is_space(utf8::decode_sequence(text, length)) ? length : 0;
}

// Length of the character that ends `text` when it is well-formed and
// `is_space`, else 0.
template <class IsSpace>
size_t trailing_space(std::string_view text, IsSpace is_space) {
  // The start of the last character is unknown, so ever longer tails are tried until one is
  // exactly one character. For U+3000 (E3 80 80) the tails of one and two bytes begin with a
  // continuation byte and fail, and the third matches. In " \xff" the longer tail decodes as a
  // one-byte space, not two bytes, so the space is not taken for the end.
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    size_t bad = 0;
    if (utf8::sequence_length(tail, bad) == length) return is_space(utf8::decode_sequence(tail, length)) ? length : 0;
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
