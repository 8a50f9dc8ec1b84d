/*
 * Compares, copies and merges settings by walking the key groups and leaving the fields of each
 * group to config::group_equal and config::take_group. A separate table ties the five access
 * levels to their keys and serves both directions of the map conversion.
 */
#include "core/app/settings/settings_compare.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "core/config/settings_group_fields.hpp"

namespace corvanta::app {
namespace {

// The loop below casts each number from 0 up to this one, so the enumerators must be contiguous,
// and a group placed after it is neither compared nor merged.
constexpr SettingsGroup kLastSettingsField = SettingsGroup::Advanced;

template <typename F>
void for_each_field_group(F f) {
  for (size_t i = 0; i <= static_cast<size_t>(kLastSettingsField); ++i) f(static_cast<SettingsGroup>(i));
}

using AccessField = AccessLevel config::PeerSettings::*;
constexpr std::array<std::pair<std::string_view, AccessField>, 5> kAccessKeys{{
    {"shell", &config::PeerSettings::shell_access},
    {"desktop", &config::PeerSettings::desktop_access},
    {"files", &config::PeerSettings::files_access},
    {"files_write", &config::PeerSettings::files_write_access},
    {"ports", &config::PeerSettings::ports_access},
}};

}  // namespace

SettingsGroups settings_change_set(const config::PeerSettings& next, const config::PeerSettings& reference) {
  SettingsGroups changed;
  for_each_field_group([&](SettingsGroup group) {
    if (!config::group_equal(group, next, reference)) changed.insert(group);
  });
  return changed;
}

void copy_settings_groups(config::PeerSettings& target, const config::PeerSettings& source,
                          const SettingsGroups& groups) {
  groups.for_each([&](SettingsGroup group) { config::take_group(group, target, source); });
}

config::PeerSettings merge_settings(const config::PeerSettings& draft, const config::PeerSettings& base,
                                    const config::PeerSettings& incoming) {
  config::PeerSettings merged = peer_settings_snapshot(draft);
  for_each_field_group([&](SettingsGroup group) {
    // The draft changed this group, so its value wins even over a newer incoming one: base 1,
    // draft 2, incoming 3 gives 2, while draft 1 would give 3.
    if (!config::group_equal(group, draft, base)) return;
    config::take_group(group, merged, incoming);
    // take_group keeps the target's revision, so without this line the incoming name would be
    // paired with the draft's old revision.
    if (group == SettingsGroup::MeshName) merged.mesh_name_rev = incoming.mesh_name_rev;
  });
  return merged;
}

bool advanced_tuning_equal(const config::AdvancedTuning& a, const config::AdvancedTuning& b) { return a == b; }

config::PeerSettings peer_settings_snapshot(const config::PeerSettings& settings) { return settings; }

AccessLevelMap access_levels_map(const config::PeerSettings& settings) {
  AccessLevelMap levels;
  for (const auto& [key, field] : kAccessKeys) levels.emplace(std::string(key), settings.*field);
  return levels;
}

bool apply_access_levels_map(config::PeerSettings& settings, const AccessLevelMap& levels) {
  // Checks all keys before the first write, so a map with four keys changes nothing and at() below
  // cannot throw.
  for (const auto& [key, field] : kAccessKeys) {
    if (!levels.contains(std::string(key))) return false;
  }
  for (const auto& [key, field] : kAccessKeys) settings.*field = levels.at(std::string(key));
  return true;
}

}  // namespace corvanta::app
