#pragma once
// The JSON form of PeerSettings (the PeerSettings.json cache): compact, every
// key written; strict reading.

#include <expected>
#include <string>
#include <string_view>

#include "core/config/peer_settings.hpp"

namespace corvanta::config {

std::string encode_peer_settings(const PeerSettings& settings);

// One JSON object (or the array form) followed only by white space; repeated
// known keys are refused and unknown keys skipped. Any error makes the whole
// document unreadable.
std::expected<PeerSettings, std::string> decode_peer_settings(std::string_view text);

}  // namespace corvanta::config
