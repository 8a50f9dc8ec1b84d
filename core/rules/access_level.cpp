/*
 * Converts access levels to and from their words through one table, and builds the labels of
 * sharing categories. The JSON reader adds error texts on top of the plain lookup, which reports
 * an unknown word only as an empty optional.
 */
#include "core/rules/access_level.hpp"

#include <array>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace corvanta {

// The lookup is unchecked, so `level` must be one of the four declared codes.
std::string_view access_level_word(AccessLevel level) { return kAccessLevelWords[static_cast<size_t>(level)]; }

std::optional<AccessLevel> access_level_from_word(std::string_view word) {
  for (size_t i = 0; i < kAccessLevelWords.size(); ++i) {
    // The table index is the level's code, so the table and the enum must keep the same order.
    if (kAccessLevelWords[i] == word) return static_cast<AccessLevel>(i);
  }
  return std::nullopt;
}

}  // namespace corvanta

namespace corvanta::rules {

Expected<AccessLevel, std::string> parse_access_level(const json::Value& value) {
  const std::string* word = value.as_string();
  if (!word) return fail("invalid type: expected one of `off`, `owner`, `admin`, `member`");
  if (auto level = access_level_from_word(*word)) return *level;
  return fail("unknown variant `" + *word + "`, expected one of `off`, `owner`, `admin`, `member`");
}

// Numbers outside the table, negative ones included, keep their digits: (true, 7) gives `Category
// 7 (view only)`.
std::string sharing_feature_label(bool view_only, int category) {
  static constexpr std::array<std::string_view, 5> kNames = {"Files", "File changes", "Shell", "Remote Desktop",
                                                             "Ports"};
  // Categories come from our own pages; an unknown one is shown rather than dropped.
  std::string name = category >= 0 && category < static_cast<int>(kNames.size())
                         ? std::string(kNames[static_cast<size_t>(category)])
                         : "Category " + std::to_string(category);
  return view_only ? name + " (view only)" : name;
}

}  // namespace corvanta::rules
