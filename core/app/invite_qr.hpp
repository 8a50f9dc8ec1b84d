#pragma once
// The invite link as a self-contained SVG QR code for a phone to scan.

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::app {

// The largest byte-mode payload of a version 40 symbol at level H.
inline constexpr size_t kMaxQrLinkBytes = 1273;

// Black modules on a white square with a one-module quiet zone; none for an
// empty link, one longer than kMaxQrLinkBytes, or one the encoder refuses.
std::optional<std::string> invite_qr_svg(std::string_view link);

}  // namespace corvanta::app
