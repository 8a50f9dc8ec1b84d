/*
 * Reads, checks and writes `expose_ports` entries. Validation splits each element into pieces,
 * takes off the level suffix, and then parses the port and the service from what remains. The
 * writer goes the other way and must escape whatever those same parsing steps would treat as a
 * separator.
 */
#include "core/rules/expose_ports.hpp"

#include <algorithm>
#include <set>

#include "core/base/unicode_space.hpp"

namespace corvanta::rules {
namespace {

std::string_view strip_web_scheme(std::string_view text) {
  if (text.starts_with("https://")) return text.substr(8);
  if (text.starts_with("http://")) return text.substr(7);
  return text;
}

bool is_all_entry(std::string_view text) {
  if (text.size() != 3) return false;
  return std::ranges::equal(text, std::string_view("all"),
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      result += to;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::vector<std::string> split_port_list(std::string_view element) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // `<=` lets an empty element make one pass, whose blank piece is dropped. After the last piece
  // `start` is size + 1, which ends the loop.
  while (start <= element.size()) {
    size_t end = element.find_first_of(",\n", start);
    if (end == std::string_view::npos) end = element.size();
    std::string_view piece = trim_blanks(element.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::pair<std::string, std::optional<AccessLevel>> split_access_suffix(std::string_view entry) {
  size_t at = entry.rfind('@');
  if (at != std::string_view::npos) {
    // An unknown word leaves the suffix in place, so `8080@nobody` later fails as a port instead
    // of losing its restriction silently.
    if (auto level = access_level_from_word(entry.substr(at + 1))) {
      return {std::string(trim_blanks(entry.substr(0, at))), level};
    }
  }
  return {std::string(entry), std::nullopt};
}

std::optional<uint16_t> parse_exposed_port(std::string_view entry) {
  std::string_view text = strip_web_scheme(entry);
  text = trim_blanks(text.substr(0, text.find('=')));
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) text = text.substr(colon + 1);
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  // One plus sign is allowed. A second one, or a minus, fails the digit test below.
  if (text.front() == '+') text.remove_prefix(1);
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after every digit keeps `value` at 655359 or less before the test, so a long run of
    // digits cannot overflow it.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<ExposedService> parse_exposed_service(std::string_view entry) {
  std::string_view text = strip_web_scheme(entry);
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view service = text.substr(equals + 1);
  // The first colon ends the name, so later ones belong to the path: `Web:/a:b` has the path
  // `/a:b`.
  size_t colon = service.find(':');
  if (colon == std::string_view::npos) return ExposedService{std::string(trim_blanks(service)), ""};
  return ExposedService{std::string(trim_blanks(service.substr(0, colon))),
                        std::string(trim_blanks(service.substr(colon + 1)))};
}

Expected<void, std::string> validate_expose_ports(const std::vector<std::string>& entries) {
  std::set<uint16_t> seen;
  for (const std::string& element : entries) {
    for (const std::string& piece : split_port_list(element)) {
      std::string text = split_access_suffix(piece).first;
      // `all` claims no port number, so it may be repeated or stand beside single ports.
      if (is_all_entry(text)) continue;
      std::optional<uint16_t> port = parse_exposed_port(text);
      if (!port) return std::unexpected("invalid port in '" + text + "'");
      // Either part is enough: `8080=:/x` passes with only a path, while `8080=` is refused.
      if (auto service = parse_exposed_service(text); service && service->name.empty() && service->path.empty()) {
        return std::unexpected("'" + text + "' names no service after '='");
      }
      // Only the number counts, across all elements. The same port with another host, scheme or
      // level is still a repeat.
      if (!seen.insert(*port).second) {
        return std::unexpected("port " + std::to_string(*port) + " is exposed more than once (in '" + text + "')");
      }
    }
  }
  return {};
}

std::string format_web_service_entry(const WebServiceEntry& entry) {
  // A comma would split the entry and a colon would start the path, so both become spaces.
  // Trimming comes last to drop any that land at the ends.
  std::string name(trim_blanks(replace_all(replace_all(entry.name, ',', " "), ':', " ")));
  std::string path = replace_all(entry.path, ',', "%2C");
  std::string result = (entry.tls ? "https://" : "http://") + std::to_string(entry.port);
  if (!name.empty() || !path.empty()) result += "=" + name;
  if (!path.empty()) result += ":" + path;
  // A service whose text ends in "@" and a level word would read back with
  // that level: access the legacy table never granted, and a changed name or
  // path. Escape that one "@" so the entry reads back as written.
  if (split_access_suffix(result).second) {
    size_t at = result.rfind('@');
    // No level word contains a colon, so with a path present the last `@` lies in the path and can
    // be percent-encoded; otherwise it lies in the name and becomes a space. One replacement is
    // enough: `/c@admin@off` becomes `/c@admin%40off`, and `admin%40off` is no level word.
    result.replace(at, 1, path.empty() ? " " : "%40");
  }
  return result;
}

}  // namespace corvanta::rules
