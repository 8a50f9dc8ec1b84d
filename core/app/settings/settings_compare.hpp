#pragma once
// Comparing and combining copies of a mesh's settings group by group, the
// keyed form of the five access levels, and the file-sharing rule. Pure
// functions: no lock, no input or output.

#include <map>
#include <optional>
#include <string>

#include "core/config/config_checks.hpp"
#include "core/config/config_key_group.hpp"
#include "core/config/peer_settings.hpp"
#include "core/control/wire_rows.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::app {

// The groups in which settings are compared, saved and reported are the
// configuration file's key groups.
using SettingsGroup = config::ConfigKeyGroup;
using SettingsGroups = config::ConfigKeyGroups;

using AccessLevelMap = control::AccessMap;

// The groups DisplayName to Advanced on which `next` and `reference` disagree.
SettingsGroups settings_change_set(const config::PeerSettings& next, const config::PeerSettings& reference);

// Copies the fields of each group from `source`; the mesh name group keeps
// the target's revision, and the password group copies nothing.
void copy_settings_groups(config::PeerSettings& target, const config::PeerSettings& source,
                          const SettingsGroups& groups);

// Rebases `draft` onto `incoming`: each group on which the draft still agrees
// with `base` takes the incoming values (the mesh name with its revision);
// the others keep the draft's. The draft's instance stays.
config::PeerSettings merge_settings(const config::PeerSettings& draft, const config::PeerSettings& base,
                                    const config::PeerSettings& incoming);

bool advanced_tuning_equal(const config::AdvancedTuning& a, const config::AdvancedTuning& b);
config::PeerSettings peer_settings_snapshot(const config::PeerSettings& settings);

// "shell", "desktop", "files", "files_write" and "ports" to their levels.
AccessLevelMap access_levels_map(const config::PeerSettings& settings);
// Writes the five levels when `levels` holds all five keys; otherwise writes
// nothing and answers false. Other keys are ignored.
bool apply_access_levels_map(config::PeerSettings& settings, const AccessLevelMap& levels);

// The file-sharing rule lives with the configuration, which enforces it too.
using config::check_files_access;

}  // namespace corvanta::app
