#pragma once
// The JSON form of PeerSettings (the PeerSettings.json cache): compact,
// camelCase keys in field order, every key written; strict reading.

#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/config/peer_settings.hpp"

namespace corvanta::config {

std::string encode_peer_settings(const PeerSettings& settings);

// Any error makes the whole document unreadable; the text names the problem.
Expected<PeerSettings, std::string> decode_peer_settings(std::string_view text);

}  // namespace corvanta::config
