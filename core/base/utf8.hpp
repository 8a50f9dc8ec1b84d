#pragma once
// UTF-8 checks and repair for text that arrives from outside.

#include <string>
#include <string_view>

namespace corvanta {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace corvanta
