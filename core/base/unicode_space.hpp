#pragma once
// Trimming of Unicode white space (the White_Space property) in UTF-8 text.

#include <string_view>

namespace corvanta {

// True when the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

}  // namespace corvanta
