/*
 * Checks reading and merging of viewer settings against literal JSON. Each test parses text into a
 * preferences map, runs the code on key "h" and compares either the resulting record or the map
 * written back as text. The merge tests check the returned flag together with that text, so a
 * reported change and an actual one cannot drift apart.
 */
#include "desktop/core/viewer_settings.hpp"

#include <gtest/gtest.h>

namespace corvanta::viewer {
namespace {

SettingsMap map_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value && value->is_object()) << text;
  SettingsMap map;
  for (auto& [key, member] : *value->as_object()) map.insert_or_assign(key, member);
  return map;
}

std::string text_of(const SettingsMap& map) {
  json::Object object(map.begin(), map.end());
  // Sorted output keeps the comparisons independent of the order in which a merge appended
  // members.
  return json::write_sorted(json::Value(std::move(object)));
}

TEST(ViewerSettingsRead, MalformedMembersReadAsTheirDefaults) {
  const ViewerSettings defaults;
  struct Case {
    const char* stored;
    ViewerSettings expected;
  };
  ViewerSettings meter_only;
  meter_only.show_meter = true;
  ViewerSettings minimum;
  minimum.quality = Quality::Minimum;
  ViewerSettings all_set{.audio = false, .show_cursor = true, .quality = Quality::DataSaver,
                         .natural_scroll = true, .show_meter = true};
  // In the fourth row only showMeter counts: "false" is a string, so audio stays true, and "Sharp"
  // fails the case-sensitive match and gives Standard.
  const Case cases[] = {
      {R"({})", defaults},
      {R"({"h":{}})", defaults},
      {R"({"h":"audio"})", defaults},
      {R"({"h":{"audio":"false","showMeter":true,"quality":"Sharp"}})", meter_only},
      {R"({"h":{"audio":0,"showCursor":null,"naturalScroll":[true],"quality":2}})", defaults},
      {R"({"h":{"quality":{"minimum":null}}})", minimum},
      {R"({"h":{"quality":{"minimum":1}}})", defaults},
      {R"({"h":{"quality":{"minimum":null,"sharp":null}}})", defaults},
      {R"({"h":{"quality":{}}})", defaults},
      {R"({"h":{"audio":false,"showCursor":true,"quality":"dataSaver","naturalScroll":true,"showMeter":true}})",
       all_set},
  };
  for (const Case& c : cases) EXPECT_EQ(read_viewer_settings(map_of(c.stored), "h"), c.expected) << c.stored;
}

TEST(ViewerSettingsMerge, ChangesOnlyDifferingMembersAndKeepsUnknownOnes) {
  SettingsMap map = map_of(R"({"h":{"extra":[1,2]},"other":7})");
  // The absent members already read as the defaults being merged, so nothing is written.
  EXPECT_FALSE(merge_viewer_settings(map, "h", ViewerSettings{}));
  EXPECT_EQ(text_of(map), R"({"h":{"extra":[1,2]},"other":7})");

  ViewerSettings meter;
  meter.show_meter = true;
  EXPECT_TRUE(merge_viewer_settings(map, "h", meter));
  // One member differs, so one is added; "extra" and the sibling key stay.
  EXPECT_EQ(text_of(map), R"({"h":{"extra":[1,2],"showMeter":true},"other":7})");
  EXPECT_EQ(read_viewer_settings(map, "h"), meter);
}

TEST(ViewerSettingsMerge, UnknownQualityWordAlreadyReadsAsStandard) {
  SettingsMap map = map_of(R"({"h":{"quality":"ultra"}})");
  EXPECT_FALSE(merge_viewer_settings(map, "h", ViewerSettings{}));
  EXPECT_EQ(text_of(map), R"({"h":{"quality":"ultra"}})");

  ViewerSettings sharp;
  sharp.quality = Quality::Sharp;
  // Sharp differs from the Standard that "ultra" reads as, so now the word is replaced.
  EXPECT_TRUE(merge_viewer_settings(map, "h", sharp));
  EXPECT_EQ(text_of(map), R"({"h":{"quality":"sharp"}})");
}

TEST(ViewerSettingsMerge, MissingOrNonObjectValueGetsTheFullObject) {
  const char* full = R"({"audio":true,"naturalScroll":false,"quality":"standard","showCursor":false,"showMeter":false})";
  // Even default settings are written out here, because there is no object whose members could be
  // compared.
  for (const char* stored : {R"({"h":5})", R"({"h":null})", R"({})"}) {
    SettingsMap map = map_of(stored);
    EXPECT_TRUE(merge_viewer_settings(map, "h", ViewerSettings{})) << stored;
    EXPECT_EQ(text_of(map), std::string(R"({"h":)") + full + "}") << stored;
  }
}

}  // namespace
}  // namespace corvanta::viewer
