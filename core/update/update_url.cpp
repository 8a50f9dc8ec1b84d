/*
 * Accepts a URL only if it matches a small allowlist: a lowercase https scheme, a host, a slash
 * and a path free of dot segments. allowed_hop applies the same check to redirects and caps their
 * number.
 */
#include "core/update/update_url.hpp"

namespace corvanta::update {
namespace {

constexpr unsigned kMaxHop = 4;

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool host_char(char c) { return lower_alnum(c) || c == '-' || c == '.'; }

bool path_char(char c) {
  return lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_' || c == '/';
}

}  // namespace

bool check_update_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  // The slash after the host is required, so a bare host is refused.
  if (slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (char c : host)
    if (!host_char(c)) return false;
  // With no percent sign allowed, an encoded dot segment such as %2e%2e is refused here.
  for (char c : path)
    if (!path_char(c)) return false;
  size_t start = 0;
  // Using <= also visits an empty path or trailing segment once; start then becomes size + 1 and
  // the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool allowed_hop(std::string_view url, unsigned hop) { return hop <= kMaxHop && check_update_url(url); }

}  // namespace corvanta::update
