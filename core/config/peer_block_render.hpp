#pragma once
// Writes the [[peer]] block of a PeerSettings record. Equal records render to
// equal text, so the text can stand for the settings.

#include <string>
#include <string_view>

#include "core/base/toml_quote.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

std::string render_peer_block(const PeerSettings& settings, std::string_view password);

}  // namespace corvanta::config
