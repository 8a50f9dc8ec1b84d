#pragma once
// The options a viewer keeps for a host, and their JSON object form inside
// the maps of the viewer preferences files. Reading is lenient (anything
// malformed reads as the default); writing changes only what differs and
// keeps every member it does not own, so other writers' data survives.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace corvanta::viewer {

// Declaration order is menu order and the index of the quality tables.
enum class Quality : uint8_t { Native, Sharp, Standard, DataSaver, Minimum };
inline constexpr Quality kAllQualities[] = {Quality::Native, Quality::Sharp, Quality::Standard, Quality::DataSaver,
                                            Quality::Minimum};

// The JSON word of a level ("native", "dataSaver", ...).
std::string_view quality_word(Quality quality);
// The level named by a JSON word; exact and case-sensitive.
std::optional<Quality> quality_from_word(std::string_view word);

struct ViewerSettings {
  bool audio = true;
  bool show_cursor = false;
  Quality quality = Quality::Standard;
  bool natural_scroll = false;
  bool show_meter = false;
  friend bool operator==(const ViewerSettings&, const ViewerSettings&) = default;

  // The four flags every viewer shares, with another quality.
  ViewerSettings with_quality(Quality level) const {
    ViewerSettings copy = *this;
    copy.quality = level;
    return copy;
  }
  bool same_flags(const ViewerSettings& other) const { return with_quality(other.quality) == other; }
};

// A JSON map of a preferences file: member name to value, ordered by key bytes.
using SettingsMap = std::map<std::string, json::Value, std::less<>>;

// The five-member object: four booleans and the quality word.
json::Value viewer_settings_json(const ViewerSettings& settings);

// The record under `key`; the default record when it is missing or not an
// object, and the default of each field whose member is malformed.
ViewerSettings read_viewer_settings(const SettingsMap& map, std::string_view key);

// Writes `settings` under `key`: into an existing object only the members
// whose effective value differs; anything else is replaced by the full
// object. Answers whether the map changed.
bool merge_viewer_settings(SettingsMap& map, std::string_view key, const ViewerSettings& settings);

}  // namespace corvanta::viewer
