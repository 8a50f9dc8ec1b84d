#pragma once
// This device's settings in one mesh, as cached in PeerSettings.json.
//
// Only the record's identity is held so far; the other settings fields and
// their JSON rules join this record when the settings editor needs them. The
// cache file code works on whole documents through encode/decode, so the
// wider record slots in without changing it.

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::config {

struct PeerSettings {
  std::string instance = "default";
  friend bool operator==(const PeerSettings&, const PeerSettings&) = default;
};

PeerSettings default_peer_settings(std::string_view instance);

// Compact JSON, every key written.
std::string encode_peer_settings(const PeerSettings& settings);

// The whole document: one JSON object (or the array form), repeated known
// keys refused, unknown keys skipped, only white space after it.
std::expected<PeerSettings, std::string> decode_peer_settings(std::string_view text);

}  // namespace corvanta::config
