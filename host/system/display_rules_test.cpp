/*
 * These tests pin the fallback order of each display rule with literal inputs, so they read
 * neither the real environment nor /proc. Where a rule looks up variables, env_of supplies them
 * from a map. The locale and release tests run over tables whose rows print their tag or release
 * string on failure, which tells the rows apart.
 */
#include "host/system/display_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vyx::host {
namespace {

// The returned lookup owns the map, so the pointers it hands out stay valid as long as that lookup
// lives. A name missing from the map gives null, while one mapped to an empty string gives a
// pointer to an empty string; the rules treat both as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(DisplayRules, FontScaleFromXftDpi) {
  // 98304 is 96 * 1024 and 147456 is 144 * 1024, hence the scales 1 and 1.5.
  EXPECT_FLOAT_EQ(font_scale_for_dpi(98304), 1.0f);
  EXPECT_FLOAT_EQ(font_scale_for_dpi(147456), 1.5f);
  EXPECT_FLOAT_EQ(font_scale_for_dpi(-1), 1.0f);
  EXPECT_FLOAT_EQ(font_scale_for_dpi(0), 1.0f);
}

TEST(DisplayRules, DarkAppearance) {
  // Before the portal answers GTK decides; after, the portal does.
  EXPECT_TRUE(desktop_dark(kPortalSchemeUnknown, true));
  EXPECT_FALSE(desktop_dark(kPortalSchemeUnknown, false));
  EXPECT_FALSE(desktop_dark(0, true));
  EXPECT_TRUE(desktop_dark(1, false));
  // The override: follow, light, dark (any value but 0 and 1).
  EXPECT_TRUE(scheme_dark(0, true));
  EXPECT_FALSE(scheme_dark(0, false));
  EXPECT_FALSE(scheme_dark(1, true));
  EXPECT_TRUE(scheme_dark(2, false));
  EXPECT_TRUE(scheme_dark(7, false));
}

TEST(DisplayRules, LocaleFromEnvironment) {
  const std::vector<std::string> none;
  // The first name does not convert, so a result of "pt-BR" shows both that it is skipped and that
  // the later "pt" does not win.
  const std::vector<std::string> names{"C.UTF-8", "pt_BR.utf8", "pt", "C"};
  struct Case {
    std::map<std::string, std::string> env;
    // Points at one of the two vectors above, which outlive the table.
    const std::vector<std::string>* languages;
    const char* tag;
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, &none, "de-DE"},
      // The first set variable decides, even when it does not convert.
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, &none, "en-US"},
      {{{"LC_ALL", ""}, {"LC_TIME", "fr_FR"}, {"LANG", "de_DE"}}, &none, "fr-FR"},
      {{{"LC_MESSAGES", "it_IT@euro"}, {"LANG", "de_DE"}}, &none, "it-IT"},
      {{{"LC_NUMERIC", "nl_NL"}, {"LC_MESSAGES", "it_IT"}}, &none, "nl-NL"},
      {{}, &names, "pt-BR"},
      {{{"LANG", ""}}, &names, "pt-BR"},
      {{}, &none, "en-US"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locale_tag(env_of(c.env), *c.languages), c.tag) << c.tag;
  }
}

// The rows with 70000 exceed the 65535 that uint16_t can hold: that number alone becomes 0 and the
// other one is still parsed.
TEST(DisplayRules, OsReleaseVersion) {
  struct Case {
    const char* release;
    uint16_t major;
    uint16_t minor;
  } cases[] = {
      {"6.8.0-45-generic\n", 6, 8}, {"  5.15.0 ", 5, 15}, {"6", 6, 0},         {"6.", 6, 0},
      {"70000.1", 0, 1},           {"6.70000", 6, 0},    {"abc", 0, 0},       {"", 0, 0},
      {"4-rc1", 4, 0},             {"x12", 0, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_os_release(c.release), (OsVersion{c.major, c.minor})) << c.release;
  }
}

TEST(DisplayRules, EngineDataDirectory) {
  EXPECT_EQ(engine_data_dir("/data", env_of({{"XDG_DATA_HOME", "/x"}})), "/data");
  EXPECT_EQ(engine_data_dir(std::nullopt, env_of({{"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}})), "/x");
  EXPECT_EQ(engine_data_dir(std::nullopt, env_of({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})),
            "/home/u/.local/share");
  EXPECT_EQ(engine_data_dir(std::nullopt, env_of({{"XDG_DATA_HOME", ""}})), std::nullopt);
  // An empty HOME gives no directory at all, not "/.local/share".
  EXPECT_EQ(engine_data_dir(std::nullopt, env_of({{"HOME", ""}})), std::nullopt);
}

}  // namespace
}  // namespace vyx::host
