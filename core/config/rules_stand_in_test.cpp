// Test-only stand-in for the shared rule modules that rules_seam.hpp declares,
// just enough for the configuration tests; the real modules replace it.

#include <algorithm>
#include <set>

#include "core/base/unicode_space.hpp"
#include "core/config/rules_seam.hpp"

namespace corvanta::rules {
namespace {

// Strips spaces and tabs only; the result is a view into the caller's text.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint16_t> port_of(std::string_view text) {
  if (text.starts_with("https://")) text.remove_prefix(8);
  else if (text.starts_with("http://")) text.remove_prefix(7);
  // The label has to go before the colon search, because it may contain colons itself.
  text = trim_blanks(text.substr(0, text.find('=')));
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most five digits keeps the value at 99999 or below, so the sum cannot overflow before the
  // range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string format_web_service_entry(const WebServiceEntry& entry) {
  std::string name = entry.name;
  std::replace(name.begin(), name.end(), ',', ' ');
  std::replace(name.begin(), name.end(), ':', ' ');
  // Trimmed after the replacement, so a name made up only of separators ends up empty.
  name = std::string(trim_blanks(name));
  std::string path;
  // validate_expose_ports splits its elements at commas, so a literal one in the path would cut
  // the entry in two.
  for (char c : entry.path) path += c == ',' ? std::string("%2C") : std::string(1, c);
  std::string out = (entry.tls ? "https://" : "http://") + std::to_string(entry.port);
  if (!name.empty() || !path.empty()) out += "=" + name;
  if (!path.empty()) out += ":" + path;
  return out;
}

std::string normalize_endpoint(std::string_view endpoint, uint16_t default_port) {
  std::string_view text = trim_unicode_space(endpoint);
  if (text.empty()) return {};
  for (std::string_view scheme : {"corvanta://", "quic://", "pylor://"}) {
    if (text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) { return a == (b | 0x20); })) {
      text.remove_prefix(scheme.size());
      break;
    }
  }
  size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  size_t colon = authority.rfind(':');
  std::string stripped(text);
  if (!authority.empty() && colon != std::string_view::npos && authority.substr(colon + 1) == std::to_string(default_port)) {
    stripped = std::string(authority.substr(0, colon)) + std::string(path);
  }
  return "corvanta://" + stripped;
}

std::expected<void, std::string> validate_expose_ports(const std::vector<std::string>& expose_ports) {
  // Shared by all elements, so a port repeated in a different element is found as well.
  std::set<uint16_t> seen;
  for (const std::string& element : expose_ports) {
    size_t from = 0;
    // `from` may equal the size, which yields one empty piece after a trailing comma; size + 1
    // marks the end.
    while (from <= element.size()) {
      size_t end = element.find_first_of(",\n", from);
      std::string piece(trim_blanks(std::string_view(element).substr(from, end == std::string::npos ? end : end - from)));
      from = end == std::string::npos ? element.size() + 1 : end + 1;
      if (piece.empty()) continue;
      if (size_t at = piece.rfind('@'); at != std::string::npos) {
        std::string_view word = std::string_view(piece).substr(at + 1);
        // Only a known level is cut off. In "80=a@b" the '@' belongs to the label and stays.
        if (word == "off" || word == "owner" || word == "admin" || word == "member") piece = trim_blanks(piece.substr(0, at));
      }
      std::string lower = piece;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // "all" names no port, so it is not recorded and may be repeated.
      if (lower == "all") continue;
      auto port = port_of(piece);
      if (!port) return std::unexpected("invalid port in '" + piece + "'");
      if (!seen.insert(*port).second) {
        return std::unexpected("port " + std::to_string(*port) + " is exposed more than once (in '" + piece + "')");
      }
    }
  }
  return {};
}

}  // namespace corvanta::rules
