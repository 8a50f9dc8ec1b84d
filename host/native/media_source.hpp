#pragma once
// What a video view opens for its source text, and the error text it shows
// for a media failure. No GTK here.

#include <optional>
#include <string>
#include <string_view>

#include "vyx/engine/assets.hpp"
#include "vyx/protocol/expected.hpp"

namespace vyx::host {

struct MediaFileRef {
  enum class Kind : uint8_t { Uri, Path };
  Kind kind = Kind::Path;
  std::string location;
  friend bool operator==(const MediaFileRef&, const MediaFileRef&) = default;
};

// "asset:/" names resolve through the asset location (and must stay inside
// it); texts with "://" are URIs; anything else is a file path. The error is
// the text the view reports.
Expected<MediaFileRef, std::string> resolve_media_source(std::string_view source,
                                                         const std::optional<vyx::AssetLocation>& location);

// The first line of a media error without GStreamer's element prefix, with a
// hint when a plug-in is missing.
std::string media_error_message(std::string_view text);

}  // namespace vyx::host
