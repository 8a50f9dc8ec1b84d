/*
 * Keeps small per-mesh files below a cache root and reads them back, turning missing or malformed
 * content into an empty result. An accessor picks a fixed file name, relative_to_root makes it a
 * path below the root, and the private-file functions walk from the root to the parent directory
 * and act on the last name there. Reads and removals leave the directory tree as it is, while
 * writes create what is lacking. Writers hand back the IoResult, but readers drop the reason for a
 * failure.
 */
#include "core/config/mesh_cache.hpp"

#include "core/base/json.hpp"
#include "core/base/utf8.hpp"
#include "core/config/peer_settings_json.hpp"
#include "core/config/private_tree.hpp"

namespace corvanta::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPeerSettingsFile = "PeerSettings.json";
constexpr const char* kLaunchedSnapshotFile = "LaunchedSnapshot";
constexpr const char* kStoppedByUserFile = "StoppedByUser";
constexpr const char* kPeerOrderFile = "PeerOrder.json";

// Splits off the name that the anchored calls work on. Both "" and "meshes/.." are refused here,
// before a directory is opened or created.
IoResult<std::string> final_name(const fs::path& rel) {
  std::string name = rel.filename().native();
  if (name.empty() || name == "." || name == "..") return io_fail(IoError::other("cache filename missing"));
  return name;
}

// The cache file's path relative to the root, refusing anything outside it.
IoResult<fs::path> relative_to_root(const MeshCacheDir& cache, const char* file) {
  // Both sides are compared as text, without asking the disk, so links are not resolved here. Root
  // /c with directory /c/meshes/work gives meshes/work/PeerSettings.json, while directory /other
  // gives ../other/PeerSettings.json, which is refused.
  fs::path full = (cache.dir / file).lexically_normal();
  fs::path rel = full.lexically_relative(cache.root.lexically_normal());
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
    return io_fail(IoError::other("cache path escaped its root"));
  }
  return rel;
}

IoResult<std::string> read_cache_file(const MeshCacheDir& cache, const char* file) {
  return read_private_file(cache.root, TRY(relative_to_root(cache, file)));
}

IoResult<void> write_cache_file(const MeshCacheDir& cache, const char* file, std::string_view bytes) {
  return write_private_file(cache.root, TRY(relative_to_root(cache, file)), bytes);
}

IoResult<void> remove_cache_file(const MeshCacheDir& cache, const char* file) {
  return remove_private_file(cache.root, TRY(relative_to_root(cache, file)));
}

}  // namespace

IoResult<std::string> read_private_file(const fs::path& root, const fs::path& rel) {
  std::string name = TRY(final_name(rel));
  PrivateDir dir = TRY(open_private_tree(root, rel.parent_path(), false));
  return read_anchored_file(dir, name);
}

IoResult<void> write_private_file(const fs::path& root, const fs::path& rel, std::string_view bytes) {
  std::string name = TRY(final_name(rel));
  // Passing true lets the walk create missing directories, so the first write for a mesh needs no
  // setup. Reading and removing pass false and fail instead.
  PrivateDir dir = TRY(open_private_tree(root, rel.parent_path(), true));
  return write_anchored_file(dir, name, bytes);
}

IoResult<void> remove_private_file(const fs::path& root, const fs::path& rel) {
  std::string name = TRY(final_name(rel));
  PrivateDir dir = TRY(open_private_tree(root, rel.parent_path(), false));
  return remove_anchored_file(dir, name);
}

MeshCacheDir mesh_cache_dir(const fs::path& cache_root, std::string_view instance) {
  return MeshCacheDir{cache_root / "meshes" / instance, cache_root};
}

std::optional<PeerSettings> read_cached_peer_settings(const MeshCacheDir& cache) {
  auto bytes = read_cache_file(cache, kPeerSettingsFile);
  if (!bytes) return std::nullopt;
  auto settings = decode_peer_settings(*bytes);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

IoResult<void> write_peer_settings_cache(const MeshCacheDir& cache, const PeerSettings& settings) {
  return write_cache_file(cache, kPeerSettingsFile, encode_peer_settings(settings));
}

std::optional<std::string> read_launched_snapshot(const MeshCacheDir& cache) {
  auto bytes = read_cache_file(cache, kLaunchedSnapshotFile);
  // A snapshot that is not valid UTF-8 is treated like one that was never written.
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

IoResult<void> write_launched_snapshot(const MeshCacheDir& cache, std::string_view fingerprint) {
  return write_cache_file(cache, kLaunchedSnapshotFile, fingerprint);
}

// Forgetting is best effort: the running application has forgotten already,
// and the next launch writes the record anew.
void remove_launched_snapshot(const MeshCacheDir& cache) { (void)remove_cache_file(cache, kLaunchedSnapshotFile); }

std::vector<std::string> read_peer_order(const MeshCacheDir& cache) {
  auto bytes = read_cache_file(cache, kPeerOrderFile);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ids;
  for (const json::Value& item : *value->as_array()) {
    const std::string* id = item.as_string();
    // One element that is not a string voids the whole list, so the caller never gets a partial
    // order.
    if (!id) return {};
    ids.push_back(*id);
  }
  return ids;
}

// A readable file is the whole answer: its content is ignored, and a failed read counts as not
// stopped.
bool is_stopped_by_user(const MeshCacheDir& cache) { return read_cache_file(cache, kStoppedByUserFile).has_value(); }

IoResult<void> set_stopped_by_user(const MeshCacheDir& cache, bool stopped) {
  if (stopped) return write_cache_file(cache, kStoppedByUserFile, "");
  // Clearing a marker that can't be read is a success, so a repeated call with false does nothing.
  if (!is_stopped_by_user(cache)) return {};
  return remove_cache_file(cache, kStoppedByUserFile);
}

}  // namespace corvanta::config
