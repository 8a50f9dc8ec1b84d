#pragma once
// Where an image's bytes come from: the six source forms, the canonical key
// that caches use for a source, and the scale a file name declares ("@2x").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vyx/engine/assets.hpp"
#include "vyx/protocol/image.hpp"

namespace vyx::image {

struct ResolvedSource {
  enum class Kind : uint8_t { Data, Http, DataUri, File };
  Kind kind = Kind::File;
  // The URL, the data URI text or the local path.
  std::string location;
  std::shared_ptr<const ImageData> data;
};

// None when the source is of no supported form, or an "asset:/" source has
// no location to be found in.
std::optional<ResolvedSource> resolve_image_source(const ImageSource& source,
                                                   const std::optional<AssetLocation>& assets);

// The canonical text of a resolved source: the URL or data URI itself, or
// "file://" and the path.
std::string source_key(const ResolvedSource& source);

// The local path of a "file:" URL (percent-decoded); none for another host or
// a malformed one.
std::optional<std::string> file_url_path(std::string_view url);

// N when the file name's stem ends in "@Nx" with N > 0, else 1; always 1
// for data URIs and data objects.
double source_scale(const ImageSource& source);

}  // namespace vyx::image
