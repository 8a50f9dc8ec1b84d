#pragma once
// This device's settings in one mesh instance, as cached in
// PeerSettings.json.
//
// Only the record's identity is held here so far; the settings fields and
// their JSON rules replace this file when the settings editor lands. The
// cache file code works on whole documents through encode/decode
// (peer_settings_json.hpp), so the full record slots in without changes.

#include <string>
#include <string_view>

namespace corvanta::config {

struct PeerSettings {
  std::string instance;
  friend bool operator==(const PeerSettings&, const PeerSettings&) = default;
};

PeerSettings default_peer_settings(std::string_view instance);

}  // namespace corvanta::config
