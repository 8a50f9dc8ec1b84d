#pragma once
// The application's own per-mesh state in <cache>/meshes/<instance>: the
// last settings shown, the settings the running daemon was started with,
// whether the user stopped the mesh, and the user's peer order. Everything
// goes through the anchored private-file family, walked from the cache root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/io_error.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

// Path-level operations on `rel` below `root`.
IoResult<std::string> read_private_file(const std::filesystem::path& root, const std::filesystem::path& rel);
IoResult<void> write_private_file(const std::filesystem::path& root, const std::filesystem::path& rel,
                                  std::string_view bytes);
IoResult<void> remove_private_file(const std::filesystem::path& root, const std::filesystem::path& rel);

struct MeshCacheDir {
  std::filesystem::path dir;   // <cache root>/meshes/<instance>
  std::filesystem::path root;  // the cache root
};

// `instance` must already have passed parse_instance_name.
MeshCacheDir mesh_cache_dir(const std::filesystem::path& cache_root, std::string_view instance);

std::optional<PeerSettings> read_cached_peer_settings(const MeshCacheDir& cache);
IoResult<void> write_peer_settings_cache(const MeshCacheDir& cache, const PeerSettings& settings);

std::optional<std::string> read_launched_snapshot(const MeshCacheDir& cache);
IoResult<void> write_launched_snapshot(const MeshCacheDir& cache, std::string_view fingerprint);
void remove_launched_snapshot(const MeshCacheDir& cache);

// Peer ids in the user's order; empty when missing or malformed.
std::vector<std::string> read_peer_order(const MeshCacheDir& cache);

bool is_stopped_by_user(const MeshCacheDir& cache);
IoResult<void> set_stopped_by_user(const MeshCacheDir& cache, bool stopped);

}  // namespace corvanta::config
