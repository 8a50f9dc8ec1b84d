#pragma once
// Trimming by the Unicode White_Space property, on UTF-8 text. Ill-formed
// bytes are never white space, so trimming stops at them.

#include <string_view>

namespace corvanta {

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// `text` without leading and trailing Unicode white space; inner white space stays.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// As `trim_unicode_space`, but line feeds and carriage returns are kept: they
// separate entries in lists written one per line, so they are never "blank".
std::string_view trim_blanks(std::string_view text);

}  // namespace corvanta
