#pragma once
// "data:" URIs: how sources made by the engine (SVG drawings) reach the
// host's image loader, which reads them like any other location.

#include <optional>
#include <string>
#include <string_view>

namespace vyx {

// "data:image/svg+xml," followed by the drawing, percent-encoded.
std::string svg_data_uri(std::string_view svg);

struct DataUri {
  std::string media_type;  // "text/plain;charset=US-ASCII" when the URI names none
  std::string bytes;
};

// Reads a "data:" URI, percent-encoded or base64; none for anything else or
// a malformed one.
std::optional<DataUri> parse_data_uri(std::string_view uri);

}  // namespace vyx
