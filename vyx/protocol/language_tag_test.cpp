/*
 * Runs one table of locale names through the conversion, mixing accepted names, where case and
 * separators change, with names refused for their first subtag, an empty or overlong subtag, a
 * stray character or their total length.
 */
#include "vyx/protocol/language_tag.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

TEST(LanguageTag, ConvertsLocaleNames) {
  struct Case {
    const char* locale;
    std::optional<std::string> tag;
  } cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"en_US", "en-US"},
      {"fr", "fr"},
      {"sr_RS@latin", "sr-RS"},
      {"ca_ES.UTF-8@valencia", "ca-ES"},
      {"zh_hant_tw", "zh-Hant-TW"},
      {"EN_gb", "en-GB"},
      {"ast_ES", "ast-ES"},
      {"es_419", "es-419"},
      {"C", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {".UTF-8", std::nullopt},
      {"d3_DE", std::nullopt},
      {"de__DE", std::nullopt},
      {"de_DE_", std::nullopt},
      {"de_DE!", std::nullopt},
      {"de_toolongsubtag", std::nullopt},
      {"en_US_abcdefgh_x", std::nullopt},  // 16 bytes: more than a tag holds
  };
  // Every row shares this line, so the locale is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(language_tag_from_locale(c.locale), c.tag) << c.locale;
}

}  // namespace
}  // namespace vyx
