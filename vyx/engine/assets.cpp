/*
 * Turns an asset URI into an address or file path, and reads the bytes of assets kept in
 * directories. Each result joins a location to a name that asset_name has accepted, so a refused
 * URI never reaches the disk. Nothing is cached: a directory list is probed again at each lookup.
 */
#include "vyx/engine/assets.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vyx {

namespace {

constexpr std::string_view kScheme = "asset:/";

std::string join(const std::string& base, const std::string& name) {
  if (base.empty() || base.back() == '/') return base + name;
  return base + "/" + name;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory of that name
// does not.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> asset_name(std::string_view uri) {
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view name = uri.substr(kScheme.size());
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  // Assets stay inside their location: no parent, empty or dot segments.
  std::string_view rest = name;
  // Checks each piece between slashes: "img//a" yields "img" and then an empty segment, so it is
  // refused, as is "img/" for its empty last one.
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // stat would stop at an embedded NUL and look up a shorter name than the one checked above.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> resolve_asset(const AssetLocation& location, std::string_view uri) {
  std::optional<std::string> name = asset_name(uri);
  if (!name) return std::nullopt;
  if (const auto* base = std::get_if<AssetBaseAddress>(&location)) return join(base->base, *name);
  if (const auto* dir = std::get_if<AssetDirectory>(&location)) return join(dir->path, *name);
  const auto& dirs = std::get<AssetDirectories>(location).paths;
  if (dirs.empty()) return std::nullopt;
  for (const std::string& dir : dirs) {
    std::string path = join(dir, *name);
    if (is_regular_file(path)) return path;
  }
  // With no hit the result is still a path, so a read fails with an error that names a file.
  return join(dirs.front(), *name);
}

Expected<std::vector<uint8_t>, std::string> read_asset(const AssetLocation& location,
                                                       std::string_view uri) {
  if (std::holds_alternative<AssetBaseAddress>(location)) {
    return std::unexpected(std::string(uri) + ": assets at a base address are fetched, not read");
  }
  std::optional<std::string> path = resolve_asset(location, uri);
  if (!path) return std::unexpected("not an asset URI: " + std::string(uri));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(*path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(*path + ": read failed");
  return bytes;
}

}  // namespace vyx
