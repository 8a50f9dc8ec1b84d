#pragma once
// Application assets named by "asset:/" URIs, found through the configured
// asset location, and the loader interface the engine reads them through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyx/protocol/expected.hpp"

namespace vyx {

struct AssetBaseAddress {
  std::string base;
  friend bool operator==(const AssetBaseAddress&, const AssetBaseAddress&) = default;
};
struct AssetDirectory {
  std::string path;
  friend bool operator==(const AssetDirectory&, const AssetDirectory&) = default;
};
struct AssetDirectories {
  std::vector<std::string> paths;
  friend bool operator==(const AssetDirectories&, const AssetDirectories&) = default;
};

using AssetLocation = std::variant<AssetBaseAddress, AssetDirectory, AssetDirectories>;

// The asset name of an "asset:/" URI (slashes after the scheme skipped);
// none for any other text, and for a name that would leave the location
// ("..", empty or "." segments).
std::optional<std::string> asset_name(std::string_view uri);

// Where the asset lives: an address for a base address, a file path for the
// directory forms (for a list, the first directory holding it, else the first).
std::optional<std::string> resolve_asset(const AssetLocation& location, std::string_view uri);

// Reads an asset from a directory location; the error is a text for the log.
Expected<std::vector<uint8_t>, std::string> read_asset(const AssetLocation& location,
                                                       std::string_view uri);

// What the host hands the engine for loading assets; called on the engine thread.
class AssetLoader {
 public:
  virtual ~AssetLoader() = default;
  virtual Expected<std::vector<uint8_t>, std::string> load(std::string_view uri) const = 0;
  virtual std::optional<AssetLocation> second_location() const = 0;
  virtual std::optional<AssetLocation> location() const = 0;
};

}  // namespace vyx
