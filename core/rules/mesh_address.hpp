#pragma once
// Canonical spelling of rendezvous and relay endpoints, so that two spellings
// of one endpoint compare equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::rules {

inline constexpr uint16_t kDefaultRendezvousPort = 6800;
inline constexpr uint16_t kDefaultRelayPort = 6900;

// The public rendezvous service that a new mesh uses unless told otherwise.
inline constexpr std::string_view kDefaultRendezvousEndpoint = "corvanta://rendezvous.corvanta.net:6800";

// "corvanta://" + host + port unless it is the default + path; empty for blank input.
std::string normalize_endpoint(std::string_view text, uint16_t default_port);

// The text after one leading "corvanta://", "quic://" or "pylor://" (any
// ASCII case), or the text unchanged.
std::string_view strip_endpoint_scheme(std::string_view text);

// The text without an explicit port equal to `default_port`, or unchanged.
std::string strip_default_port(std::string_view text, uint16_t default_port);

bool is_default_rendezvous(std::string_view text);

// Every entry normalised with the rendezvous port; empty results stay in place.
std::vector<std::string> normalize_rendezvous_endpoints(const std::vector<std::string>& endpoints);
// Every entry normalised with the relay port; empty results are left out.
std::vector<std::string> normalize_relay_endpoints(const std::vector<std::string>& endpoints);

// Rewrites the endpoint fields of a settings record in place, so that
// configurations compare equal whatever spelling their endpoints use.
template <class Settings>
void normalize_config_endpoints(Settings& settings) {
  settings.rendezvous_endpoints = normalize_rendezvous_endpoints(settings.rendezvous_endpoints);
  if (settings.rendezvous_dial_url) {
    *settings.rendezvous_dial_url = normalize_endpoint(*settings.rendezvous_dial_url, kDefaultRendezvousPort);
  }
  settings.relay_endpoints = normalize_relay_endpoints(settings.relay_endpoints);
}

}  // namespace corvanta::rules
