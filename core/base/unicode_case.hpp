#pragma once
// Upper-casing of UTF-8 text with the full Unicode case mappings, so that a
// character may become several ("ß" becomes "SS").

#include <string>
#include <string_view>

namespace corvanta {

// Appends the upper-case form of one code point.
void append_upper_case(std::string& out, char32_t code_point);

// `text` upper-cased; ill-formed bytes are kept as they are.
std::string upper_case(std::string_view text);

}  // namespace corvanta
