#pragma once
// Language tags from POSIX locale names ("de_DE.UTF-8" → "de-DE").

#include <optional>
#include <string>
#include <string_view>

namespace vyx {

// The framework keeps a tag inline in at most this many bytes.
inline constexpr std::size_t kMaxLanguageTagBytes = 15;

// Drops the codeset and modifier (after "." or "@"), turns "_" into "-" and
// writes each subtag in its usual case. None when the first subtag is not 2
// or 3 letters ("C", "POSIX"), a subtag is empty or not 1-8 letters and
// digits, or the tag is longer than the framework keeps.
std::optional<std::string> language_tag_from_locale(std::string_view locale);

}  // namespace vyx
