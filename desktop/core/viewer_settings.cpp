/*
 * Converts viewer settings to and from the JSON objects held in a preferences map. Merging reads
 * the stored record through the same lenient reader that callers use, lays the stored and wanted
 * records out as parallel member lists and writes the slots that differ. A new setting therefore
 * has to be added to both the reader and the member list, or its changes would go unnoticed or be
 * lost on the next read.
 */
#include "desktop/core/viewer_settings.hpp"

#include <array>
#include <utility>

namespace corvanta::viewer {

namespace {

// Indexed by the numeric value of Quality, so the order must match the enum; swapping two words
// would make stored files read as another level.
constexpr std::array<std::string_view, 5> kWords = {"native", "sharp", "standard", "dataSaver", "minimum"};

constexpr std::string_view kAudio = "audio";
constexpr std::string_view kShowCursor = "showCursor";
constexpr std::string_view kQuality = "quality";
constexpr std::string_view kNaturalScroll = "naturalScroll";
constexpr std::string_view kShowMeter = "showMeter";

bool read_flag(const json::Value& object, std::string_view name, bool fallback) {
  const json::Value* member = object.find(name);
  if (!member) return fallback;
  // Other types are not converted: the string "false" for a flag whose default is true still reads
  // as true.
  return member->as_bool().value_or(fallback);
}

// A word, or an object whose only member is a word with a null value.
Quality read_quality(const json::Value& object) {
  const json::Value* member = object.find(kQuality);
  if (!member) return Quality::Standard;
  if (const std::string* word = member->as_string()) return quality_from_word(*word).value_or(Quality::Standard);
  // The size test must come before front(), which an empty object does not allow. {"minimum":null}
  // reads as Minimum, {"minimum":1} as Standard.
  if (const json::Object* tagged = member->as_object(); tagged && tagged->size() == 1 && tagged->front().second.is_null()) {
    return quality_from_word(tagged->front().first).value_or(Quality::Standard);
  }
  return Quality::Standard;
}

// The members of the JSON form, in key byte order.
std::array<std::pair<std::string_view, json::Value>, 5> members_of(const ViewerSettings& s) {
  return {{{kAudio, json::Value(s.audio)},
           {kNaturalScroll, json::Value(s.natural_scroll)},
           {kQuality, json::Value(quality_word(s.quality))},
           {kShowCursor, json::Value(s.show_cursor)},
           {kShowMeter, json::Value(s.show_meter)}}};
}

// Replaces the value where it stands, so the other members keep their places; a name not found is
// appended.
void set_member(json::Object& object, std::string_view name, json::Value value) {
  for (auto& [existing, slot] : object) {
    if (existing == name) {
      slot = std::move(value);
      return;
    }
  }
  object.emplace_back(std::string(name), std::move(value));
}

}  // namespace

// at() throws for a value outside the five levels instead of reading past the table.
std::string_view quality_word(Quality quality) { return kWords.at(static_cast<size_t>(quality)); }

std::optional<Quality> quality_from_word(std::string_view word) {
  // The position found is the level: "dataSaver" matches at index 3, which is Quality::DataSaver.
  for (size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<Quality>(i);
  return std::nullopt;
}

json::Value viewer_settings_json(const ViewerSettings& settings) {
  json::Object object;
  for (auto& [name, value] : members_of(settings)) object.emplace_back(std::string(name), std::move(value));
  return json::Value(std::move(object));
}

ViewerSettings read_viewer_settings(const SettingsMap& map, std::string_view key) {
  ViewerSettings settings;
  auto found = map.find(key);
  if (found == map.end() || !found->second.is_object()) return settings;
  const json::Value& object = found->second;
  // The record starts out with its defaults, so passing the field itself as the fallback keeps
  // those defaults in one place.
  settings.audio = read_flag(object, kAudio, settings.audio);
  settings.show_cursor = read_flag(object, kShowCursor, settings.show_cursor);
  settings.quality = read_quality(object);
  settings.natural_scroll = read_flag(object, kNaturalScroll, settings.natural_scroll);
  settings.show_meter = read_flag(object, kShowMeter, settings.show_meter);
  return settings;
}

bool merge_viewer_settings(SettingsMap& map, std::string_view key, const ViewerSettings& settings) {
  auto found = map.find(key);
  if (found == map.end() || !found->second.is_object()) {
    // Covers both a missing key and a non-object value, and reports a change even when the
    // settings equal the defaults.
    map.insert_or_assign(std::string(key), viewer_settings_json(settings));
    return true;
  }
  // Compared as effective values: a missing or malformed member that already
  // reads as the wanted value is left as it is.
  auto current = members_of(read_viewer_settings(map, key));
  auto wanted = members_of(settings);
  json::Object& object = *found->second.as_object();
  bool changed = false;
  // Both lists come from members_of, so equal indices mean the same member.
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].second == current[i].second) continue;
    set_member(object, wanted[i].first, std::move(wanted[i].second));
    changed = true;
  }
  return changed;
}

}  // namespace corvanta::viewer
