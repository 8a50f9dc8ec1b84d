#pragma once
// The viewer preferences files: <cache>/DesktopViewer.json holds the flags
// every viewer shares under "preferences", <cache>/meshes/<instance>/
// DesktopViewer.json one settings object per host peer id. Both are
// owner-private, bounded, read whole through their directory's descriptor
// and replaced atomically; members we do not know survive every rewrite.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "desktop/core/viewer_settings.hpp"

namespace corvanta::viewer {

inline constexpr std::string_view kViewerPreferencesFile = "DesktopViewer.json";
inline constexpr std::string_view kSharedPreferencesKey = "preferences";
inline constexpr size_t kViewerPreferencesByteLimit = 1048576;
inline constexpr size_t kViewerPreferencesMemberLimit = 4096;

inline constexpr std::string_view kNotOwnerPrivate = "viewer settings must be an owner-private regular file";
inline constexpr std::string_view kFileOverLimit = "viewer settings file exceeds byte limit";
inline constexpr std::string_view kFileGrewOverLimit = "viewer settings file grew beyond byte limit";
inline constexpr std::string_view kOutputOverLimit = "viewer settings output exceeds byte limit";
inline constexpr std::string_view kPeerLimitExceeded = "viewer settings peer limit exceeded";
inline constexpr std::string_view kGenerationCancelled = "viewer settings generation cancelled";

// <cache>, then <cache>/meshes/<instance>: each level is created 0700 when
// missing and must belong to this user with mode 0700; the last is opened.
// `instance` must already have passed parse_instance_name.
IoResult<OwnedFd> open_global_preferences_dir(const std::filesystem::path& cache);
IoResult<OwnedFd> open_mesh_preferences_dir(const std::filesystem::path& cache, std::string_view instance);

// The file's top-level object; a missing file is an empty map. A repeated
// member name replaces the earlier value, at any depth.
IoResult<SettingsMap> read_viewer_preferences(int dir);

// Compact JSON with members in key byte order, at most the byte limit.
IoResult<std::string> serialize_viewer_preferences(const SettingsMap& map);

// Whether the map holds `key`; a map too large to write fails.
IoResult<bool> settings_map_has_key(const SettingsMap& map, std::string_view key);

// Replaces the file through an exclusive 0600 temporary ".viewer-<pid>-<n>";
// a raised `cancel` before the rename abandons the write and removes the
// temporary.
IoResult<void> write_viewer_preferences(int dir, std::string_view bytes, const std::atomic<bool>& cancel);

}  // namespace corvanta::viewer
