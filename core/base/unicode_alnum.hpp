#pragma once
// Letters and numbers by Unicode general category.

namespace corvanta {

// True for a code point whose general category is a letter (L*) or a number
// (N*), Unicode 14.0.
bool is_unicode_alphanumeric(char32_t code_point);

}  // namespace corvanta
