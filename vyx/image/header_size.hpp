#pragma once
// The size an image declares in its first bytes, read without decoding it:
// PNG, JPEG, GIF, WebP and SVG (also gzip-compressed).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vyx/image/decode_size.hpp"

namespace vyx::image {

std::optional<ImageSize> read_header_size(std::span<const uint8_t> bytes);

// Whether the bytes are an SVG document (an XML text whose root element is
// "svg"). Gzip data is not looked into here.
bool is_svg_document(std::span<const uint8_t> bytes);

bool is_gzip(std::span<const uint8_t> bytes);
// Up to `limit` bytes of the decompressed start of gzip data; none when it
// is not gzip or is corrupt before that.
std::optional<std::string> gunzip_prefix(std::span<const uint8_t> bytes, std::size_t limit);

}  // namespace vyx::image
