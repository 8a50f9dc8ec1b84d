#include "src/app/texts/mesh_initials.hpp"

#include "core/base/unicode_case.hpp"
#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::app::texts {
namespace {

// Appends the upper-cased first character of `word`; ill-formed bytes stand
// for themselves.
void append_initial(std::string& out, std::string_view word) {
  size_t bad = 0;
  const size_t length = utf8::sequence_length(word, bad);
  if (length == 0) {
    out += word.substr(0, bad);
  } else {
    append_upper_case(out, utf8::decode_sequence(word, length));
  }
}

// Splits off the leading word of `rest` (which starts at a non-space).
std::string_view next_initials_word(std::string_view& rest) {
  rest = trim_unicode_space_start(rest);
  size_t end = 0;
  while (end < rest.size()) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(rest.substr(end), bad);
    if (length != 0 && is_unicode_space(utf8::decode_sequence(rest.substr(end), length))) break;
    end += length != 0 ? length : bad;
  }
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

}  // namespace

std::string mesh_initials(std::string_view name) {
  std::string initials;
  std::string_view rest = name;
  for (int words = 0; words < 2; ++words) {
    const std::string_view word = next_initials_word(rest);
    if (word.empty()) break;
    append_initial(initials, word);
  }
  return initials.empty() ? std::string("?") : initials;
}

}  // namespace corvanta::app::texts
