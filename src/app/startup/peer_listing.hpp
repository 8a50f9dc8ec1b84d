#pragma once
// The listing mode: the status and the peers of one mesh instance, asked of
// its daemon over the simple control client and printed as one JSON line.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "core/control/cli_records.hpp"
#include "src/app/startup/app_error.hpp"

namespace corvanta::app::startup {

struct PeerListing {
  std::string mesh;
  std::string local;
  std::string role;
  std::vector<control::Peer> peers;
  bool connected = false;
  friend bool operator==(const PeerListing&, const PeerListing&) = default;
};

// The listing from a `status` reply and a `list_peers` reply; each must be of
// its kind.
Expected<PeerListing, AppError> listing_from_replies(const json::Value& status, const json::Value& peer_list);

// Asks `status`, then (only when that was a status reply) `list_peers`, each
// on its own connection.
Expected<PeerListing, AppError> list_peers_json(std::string_view socket_path);

// Compact JSON with the keys sorted at every level, without a line end.
std::string listing_json_line(const PeerListing& listing);

}  // namespace corvanta::app::startup
