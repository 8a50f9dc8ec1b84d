#pragma once
// Bounding a text for display without cutting a character in two.

#include <string>
#include <string_view>

namespace corvanta {

// The text itself when it has at most `limit` bytes; otherwise its longest
// prefix of at most `limit` bytes that ends on a character boundary,
// followed by "…".
std::string truncate_text(std::string_view text, size_t limit);

}  // namespace corvanta
