#include "core/rules/mesh_address.hpp"

#include <array>

#include "core/base/unicode_space.hpp"

namespace corvanta::rules {
namespace {

// Folds only `text`, so `prefix` must already be lower case to match.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view strip_endpoint_scheme(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kSchemes = {"corvanta://", "quic://", "pylor://"};
  for (std::string_view scheme : kSchemes) {
    if (starts_with_ignoring_ascii_case(text, scheme)) return text.substr(scheme.size());
  }
  return text;
}

// "mesh-a:6900/relay" with port 6900 splits into "mesh-a:6900" and "/relay" and comes back as
// "mesh-a/relay". A colon after the first slash is never taken for a port.
std::string strip_default_port(std::string_view text, uint16_t default_port) {
  size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // substr(npos) would throw, hence the separate case for text without a slash.
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  // front() below needs a non-empty authority; "/only-path:6800" leaves here unchanged.
  if (authority.empty()) return std::string(text);

  size_t separator;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    // Only a colon directly after the bracket starts a port, so the colons inside "[fd00::1]" are
    // left alone.
    if (close == std::string_view::npos || close + 1 >= authority.size() || authority[close + 1] != ':') {
      return std::string(text);
    }
    separator = close + 1;
  } else {
    separator = authority.rfind(':');
    if (separator == std::string_view::npos) return std::string(text);
  }
  // Compared as text: "06800" is not the default port.
  if (authority.substr(separator + 1) != std::to_string(default_port)) return std::string(text);
  std::string result(authority.substr(0, separator));
  result += path;
  return result;
}

std::string normalize_endpoint(std::string_view text, uint16_t default_port) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return {};
  return "corvanta://" + strip_default_port(strip_endpoint_scheme(trimmed), default_port);
}

bool is_default_rendezvous(std::string_view text) {
  std::string normalized = normalize_endpoint(text, kDefaultRendezvousPort);
  if (normalized.empty()) return false;
  return normalized == normalize_endpoint(kDefaultRendezvousEndpoint, kDefaultRendezvousPort);
}

std::vector<std::string> normalize_rendezvous_endpoints(const std::vector<std::string>& endpoints) {
  std::vector<std::string> result;
  result.reserve(endpoints.size());
  for (const std::string& endpoint : endpoints) result.push_back(normalize_endpoint(endpoint, kDefaultRendezvousPort));
  return result;
}

std::vector<std::string> normalize_relay_endpoints(const std::vector<std::string>& endpoints) {
  std::vector<std::string> result;
  for (const std::string& endpoint : endpoints) {
    std::string normalized = normalize_endpoint(endpoint, kDefaultRelayPort);
    if (!normalized.empty()) result.push_back(std::move(normalized));
  }
  return result;
}

}  // namespace corvanta::rules
