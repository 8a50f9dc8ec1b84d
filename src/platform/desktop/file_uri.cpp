/*
 * Turns a file URI into a local path by stripping the scheme and host, then decoding percent
 * escapes byte by byte.
 */
#include "src/platform/desktop/file_uri.hpp"

#include "core/base/hex.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::platform::desktop {
namespace {


}  // namespace

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.empty()) return std::nullopt;
  if (rest.starts_with("localhost")) {
    rest.remove_prefix(9);
    if (rest.empty()) return std::nullopt;
  }
  if (!rest.starts_with('/')) return std::nullopt;

  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    int high = i + 1 < rest.size() ? hex::digit_value(rest[i + 1]) : -1;
    int low = i + 2 < rest.size() ? hex::digit_value(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the decoded bytes, since %00 and %FF are plain ASCII text until they are decoded.
  if (path.find('\0') != std::string::npos || !utf8::is_valid(path)) return std::nullopt;
  return path;
}

}  // namespace corvanta::platform::desktop
