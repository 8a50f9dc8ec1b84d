#pragma once
// The files that record where a mesh's first join stands, all in the mesh's
// cache directory and all written private and atomic.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::app {

inline constexpr std::string_view kPendingFirstJoinSetupFile = "PendingFirstJoinSetup.json";
inline constexpr std::string_view kFirstJoinShownFile = "FirstJoinShown";
inline constexpr std::string_view kFirstDeviceInvitePendingFile = "FirstDeviceInvitePending";
// A setup holds two names, a path and five levels: far below this.
inline constexpr size_t kMaxPendingFirstJoinSetupBytes = 64 * 1024;

// Shell, Remote Desktop, files, file changes, ports.
struct FirstJoinLevels {
  AccessLevel shell = AccessLevel::Off;
  AccessLevel desktop = AccessLevel::Off;
  AccessLevel files = AccessLevel::Off;
  AccessLevel writes = AccessLevel::Off;
  AccessLevel ports = AccessLevel::Off;
  friend bool operator==(const FirstJoinLevels&, const FirstJoinLevels&) = default;
};

struct FirstJoinDraft {
  FirstJoinLevels levels;
  std::string export_path;
  friend bool operator==(const FirstJoinDraft&, const FirstJoinDraft&) = default;
};

struct PendingFirstJoinSetup {
  std::string peer_id;
  std::string device_name;
  std::string mesh_id;
  std::optional<FirstJoinDraft> draft;
  friend bool operator==(const PendingFirstJoinSetup&, const PendingFirstJoinSetup&) = default;
};

std::string write_pending_first_join_setup_json(const PendingFirstJoinSetup& setup);
std::optional<PendingFirstJoinSetup> parse_pending_first_join_setup(std::string_view text);

// None when missing, unreadable, not a private regular file, over its bound or damaged.
std::optional<PendingFirstJoinSetup> read_pending_first_join_setup(const std::filesystem::path& dir);
IoResult<void> write_pending_first_join_setup(const std::filesystem::path& dir, const PendingFirstJoinSetup& setup);
// Every error, a missing file included, is ignored.
void remove_pending_first_join_setup(const std::filesystem::path& dir);

bool first_join_marker_exists(const std::filesystem::path& dir);
// Present writes an empty private file atomically; absent deletes it, where a
// missing file counts as success.
IoResult<void> set_marker_file(const std::filesystem::path& dir, std::string_view name, bool present);

}  // namespace corvanta::app
