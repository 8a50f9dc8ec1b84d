#pragma once
// What the configuration layer uses of the shared rule modules (access
// levels, endpoints, exposed ports). Declared here until those modules land;
// keep the uses few so the switch is one include.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::rules {

enum class AccessLevel : uint8_t { Off = 0, Owner = 1, Admin = 2, Member = 3 };

struct WebServiceEntry {
  uint16_t port = 0;
  std::string name;
  std::string path;
  bool tls = false;
  std::optional<AccessLevel> level;
};

std::string format_web_service_entry(const WebServiceEntry& entry);

std::string normalize_endpoint(std::string_view endpoint, uint16_t default_port);

// Success, or the text of the first problem found.
std::expected<void, std::string> validate_expose_ports(const std::vector<std::string>& expose_ports);

}  // namespace corvanta::rules

namespace corvanta::config {

using rules::AccessLevel;

inline constexpr uint16_t kDefaultRendezvousPort = 6800;
inline constexpr uint16_t kDefaultRelayPort = 6900;

}  // namespace corvanta::config
