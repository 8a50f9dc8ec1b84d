#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::platform::desktop {

// The local path of a "file://" URI (an empty host or "localhost"), percent
// decoded; nothing for other hosts, bad escapes, NUL bytes or invalid UTF-8.
std::optional<std::string> file_uri_to_path(std::string_view uri);

}  // namespace corvanta::platform::desktop
