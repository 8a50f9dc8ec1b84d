/*
 * Decides whether a video source is opened as a URI or as a file path, and shortens GStreamer's
 * error text to one readable line. Both functions work on text and keep no state.
 */
#include "host/native/media_source.hpp"

namespace vyx::host {

namespace {

constexpr std::string_view kMediaAssetScheme = "asset:/";
constexpr std::string_view kElementPrefix = "Error from element ";

// The result points into the argument: "  a b \n" gives "a b", and blank text gives an empty view.
std::string_view trim_source(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

Expected<MediaFileRef, std::string> resolve_media_source(std::string_view source,
                                                         const std::optional<vyx::AssetLocation>& location) {
  if (source.starts_with(kMediaAssetScheme)) {
    // The name must not climb out of the asset directory.
    if (!vyx::asset_name(source)) return std::unexpected("not an asset URI: " + std::string(source));
    std::optional<std::string> resolved = location ? vyx::resolve_asset(*location, source) : std::nullopt;
    if (!resolved) return std::unexpected(std::string(source) + ": no asset directory to resolve it from");
    // A resolved name implies a location, so the dereference is valid. A base address yields a
    // URI, directories yield a path.
    const bool uri = std::holds_alternative<vyx::AssetBaseAddress>(*location);
    return MediaFileRef{uri ? MediaFileRef::Kind::Uri : MediaFileRef::Kind::Path, std::move(*resolved)};
  }
  if (source.find("://") != std::string_view::npos) return MediaFileRef{MediaFileRef::Kind::Uri, std::string(source)};
  return MediaFileRef{MediaFileRef::Kind::Path, std::string(source)};
}

std::string media_error_message(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view s = trim_source(line);
  if (s.starts_with(kElementPrefix)) {
    s.remove_prefix(kElementPrefix.size());
    // Element paths contain bare colons, as in "playbin0:", so the cut needs colon and space.
    // Without that pair only the fixed prefix goes.
    const auto colon = s.find(": ");
    if (colon != std::string_view::npos) s.remove_prefix(colon + 2);
  }
  // Searches the whole text, because the plug-in note may stand in the lines that were cut off.
  if (text.find("missing a plug-in") != std::string_view::npos ||
      text.find("No suitable plugins") != std::string_view::npos) {
    return std::string(s) +
           " No installed GStreamer plug-in can play this format (H.264 / AAC need gst-libav or gst-plugins-ugly / "
           "-bad).";
  }
  return std::string(s);
}

}  // namespace vyx::host
