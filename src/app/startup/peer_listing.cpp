/*
 * Turns two daemon replies into a PeerListing and a listing into one line of JSON. list_peers_json
 * does the socket exchange and hands both replies to listing_from_replies, which does no I/O and
 * so works on any parsed JSON. Status fields are read leniently, with defaults for missing or
 * mistyped values, but one unreadable peer refuses the whole listing. Failures from either stage
 * leave as an AppError.
 */
#include "src/app/startup/peer_listing.hpp"

#include <algorithm>

#include "src/platform/cli_control_client.hpp"

namespace corvanta::app::startup {

namespace {

// The client's message becomes the main text and its optional cause the single entry in causes,
// which otherwise stays empty.
AppError from_cli(platform::CliError error) {
  AppError out{std::move(error.message), {}};
  if (error.cause) out.causes.push_back(std::move(*error.cause));
  return out;
}

// A reply that is no object, lacks "kind" or has a non-string kind gives false. Passing this check
// therefore also proves that the reply is an object, which the later find calls rely on.
bool has_kind(const json::Value& reply, std::string_view kind) {
  const json::Value* value = reply.is_object() ? reply.find("kind") : nullptr;
  const std::string* text = value ? value->as_string() : nullptr;
  return text && *text == kind;
}

// The fallback covers a missing key or a value that is not a string. An empty string counts as
// present and is kept.
std::string text_or(const json::Value& reply, std::string_view key, std::string_view fallback) {
  const json::Value* value = reply.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : std::string(fallback);
}

}  // namespace

Expected<PeerListing, AppError> listing_from_replies(const json::Value& status, const json::Value& peer_list) {
  if (!has_kind(status, "status")) return std::unexpected(AppError::plain("Unexpected status response"));
  if (!has_kind(peer_list, "peer_list")) return std::unexpected(AppError::plain("Unexpected peer-list response"));
  PeerListing listing;
  listing.mesh = text_or(status, "mesh_name", "Corvanta");
  listing.local = text_or(status, "display_name", "This computer");
  listing.role = text_or(status, "role", "");
  const json::Value* connected = status.find("connected");
  // Only a JSON true counts as connected; the string "true" or a missing key gives false.
  listing.connected = connected && connected->as_bool().value_or(false);
  auto peers = control::read_peer_list(peer_list);
  if (!peers) return std::unexpected(AppError::plain(std::move(peers.error())));
  for (const control::Peer& peer : *peers) {
    // Access levels are still JSON values in a Peer, so their type is checked here. A level such
    // as {"shell":1} fails the listing rather than dropping that one peer.
    for (const json::Member& level : peer.access) {
      if (!level.second.is_string()) {
        return std::unexpected(AppError::plain("invalid type for field `access` in struct Peer"));
      }
    }
  }
  listing.peers = std::move(*peers);
  return listing;
}

Expected<PeerListing, AppError> list_peers_json(std::string_view socket_path) {
  auto status = platform::daemon_request(socket_path, "status");
  if (!status) return std::unexpected(from_cli(std::move(status.error())));
  // Checked before the second request is sent. listing_from_replies repeats the test because it
  // can also be called directly.
  if (!has_kind(*status, "status")) return std::unexpected(AppError::plain("Unexpected status response"));
  auto peers = platform::daemon_request(socket_path, "list_peers");
  if (!peers) return std::unexpected(from_cli(std::move(peers.error())));
  return listing_from_replies(*status, *peers);
}

std::string listing_json_line(const PeerListing& listing) {
  json::Array peers;
  peers.reserve(listing.peers.size());
  for (const control::Peer& peer : listing.peers) {
    // A repeated access key keeps its last value, as a map would.
    json::Object access;
    for (const json::Member& level : peer.access) {
      // For shell=owner, desktop=off, shell=off, the third member overwrites the first, leaving
      // shell=off and desktop=off. The linear search keeps the object free of duplicate keys.
      auto same = std::find_if(access.begin(), access.end(), [&](const json::Member& m) { return m.first == level.first; });
      if (same != access.end()) {
        same->second = level.second;
      } else {
        access.push_back(level);
      }
    }
    peers.push_back(json::Value::object({{"access", json::Value(std::move(access))},
                                         {"device_type", peer.device_type},
                                         {"display_name", peer.display_name},
                                         {"link", peer.link},
                                         {"online", peer.online},
                                         {"overlay_ip", peer.overlay_ip},
                                         {"peer_id", peer.peer_id},
                                         {"role", peer.role}}));
  }
  json::Value line = json::Value::object({{"connected", listing.connected},
                                          {"local", listing.local},
                                          {"mesh", listing.mesh},
                                          {"peers", json::Value(std::move(peers))},
                                          {"role", listing.role}});
  // Sorting happens on writing, so the order in which members were added above does not matter.
  // Peers sit in an array and keep the daemon's order.
  return json::write_sorted(line);
}

}  // namespace corvanta::app::startup
