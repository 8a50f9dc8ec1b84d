#include "core/base/unicode_case.hpp"

#include <cwctype>
#include <locale.h>
#include <optional>

#include "core/base/utf8.hpp"

namespace corvanta {
namespace {

// Upper-case forms longer than one character (the unconditional full case mappings).
std::optional<std::u32string_view> multi_char_upper(char32_t cp) {
  switch (cp) {
    case U'\u00DF': return U"SS";
    case U'\u0149': return U"\u02BCN";
    case U'\u01F0': return U"J\u030C";
    case U'\u0390': return U"\u0399\u0308\u0301";
    case U'\u03B0': return U"\u03A5\u0308\u0301";
    case U'\u0587': return U"\u0535\u0552";
    case U'\uFB00': return U"FF";
    case U'\uFB01': return U"FI";
    case U'\uFB02': return U"FL";
    case U'\uFB03': return U"FFI";
    case U'\uFB04': return U"FFL";
    case U'\uFB05':
    case U'\uFB06': return U"ST";
    default: return std::nullopt;
  }
}

char32_t simple_upper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  // The C.UTF-8 locale carries the Unicode case tables, whatever the process locale.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8_locale) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale));
}

}  // namespace

void append_upper_case(std::string& out, char32_t code_point) {
  if (auto several = multi_char_upper(code_point)) {
    for (char32_t c : *several) utf8::append(out, c);
  } else {
    utf8::append(out, simple_upper(code_point));
  }
}

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(text, bad);
    if (length == 0) {
      out += text.substr(0, bad);
      text.remove_prefix(bad);
      continue;
    }
    append_upper_case(out, utf8::decode_sequence(text, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace corvanta
