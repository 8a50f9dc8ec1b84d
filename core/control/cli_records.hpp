#pragma once
// The plain records of the command-line client: the peers printed by the
// listing mode and the first reply line of a desktop connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"

namespace corvanta::control {

// One entry of a `list_peers` reply as the listing prints it; role and link
// words stay plain text, access levels stay raw JSON values.
struct Peer {
  std::string peer_id;
  std::string display_name;
  std::string device_type;
  std::string overlay_ip;
  bool online = false;
  std::string role;
  std::string link;
  json::Object access;
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The "peers" array of a reply; a wrong type or a repeated key in any entry
// fails the whole list with a message naming "struct Peer".
Expected<std::vector<Peer>, std::string> read_peer_list(const json::Value& reply);

namespace desktop_line {
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Info {
  std::optional<std::string> relay;
  friend bool operator==(const Info&, const Info&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Hello {
  uint64_t protocol_version = 0;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Refused {
  std::optional<std::string> code;
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Unknown {
  std::string kind;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace desktop_line

using DesktopFirstLine = std::variant<desktop_line::Ok, desktop_line::Info, desktop_line::Error, desktop_line::Hello,
                                      desktop_line::Refused, desktop_line::Unknown>;

// Fails with the JSON error's text, or "missing kind".
Expected<DesktopFirstLine, std::string> decode_desktop_first_line(std::string_view line);

}  // namespace corvanta::control
