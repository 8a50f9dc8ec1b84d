#pragma once
// Entries of the `expose_ports` setting: "[http[s]://][host:]port[=name[:path]][@level]",
// or "all" for every port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/expected.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::rules {

// A web service as the legacy configuration tables describe it.
struct WebServiceEntry {
  uint16_t port = 0;
  std::string name;
  std::string path;
  bool tls = false;
  std::optional<AccessLevel> level;
  friend bool operator==(const WebServiceEntry&, const WebServiceEntry&) = default;
};

struct ExposedService {
  std::string name;
  std::string path;
  friend bool operator==(const ExposedService&, const ExposedService&) = default;
};

// Success, or the text of the first problem found.
Expected<void, std::string> validate_expose_ports(const std::vector<std::string>& entries);

// One element may hold several entries separated by "," or line feeds.
std::vector<std::string> split_port_list(std::string_view element);

// (entry without its "@level" suffix, level); the entry unchanged when the
// text after the last "@" is not one of the four level words.
std::pair<std::string, std::optional<AccessLevel>> split_access_suffix(std::string_view entry);

std::optional<uint16_t> parse_exposed_port(std::string_view entry);

// Nothing when the entry has no "=" service part.
std::optional<ExposedService> parse_exposed_service(std::string_view entry);

// The `expose_ports` entry for a legacy web-service table. No level suffix is written.
std::string format_web_service_entry(const WebServiceEntry& entry);

}  // namespace corvanta::rules
