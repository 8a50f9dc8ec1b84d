/*
 * Turns parsed JSON from the control channel into plain records for the command-line client. The
 * two readers differ in strictness: a peer list fails as a whole on the first bad field, while the
 * first line of a desktop connection needs only valid JSON with a text "kind" and fills in
 * defaults for the rest. The records hold copies, so they do not depend on the JSON value they
 * were read from.
 */
#include "core/control/cli_records.hpp"

namespace corvanta::control {

namespace {

std::string peer_error(std::string_view what) { return std::string(what) + " in struct Peer"; }

// Looks up one key and passes its value to read, which returns an empty optional for a wrong type.
// The target is written only on success.
template <typename T, typename Read>
Expected<void, std::string> read_field(const json::ObjectReader& reader, std::string_view key, T& out,
                                       Read read) {
  auto value = reader.optional(key);
  if (!value) return std::unexpected(peer_error(json::describe(value.error())));
  // An absent key is no error: the field keeps the default it has in Peer, such as false for
  // online.
  if (!*value) return {};
  auto typed = read(**value);
  // A key that is present must have the right type, so an explicit null fails here instead of
  // counting as absent.
  if (!typed) return std::unexpected(peer_error("invalid type for field `" + std::string(key) + "`"));
  out = std::move(*typed);
  return {};
}

std::optional<std::string> as_text(const json::Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  return std::nullopt;
}

Expected<Peer, std::string> read_peer(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::unexpected(peer_error("invalid type: expected struct Peer"));
  Peer peer;
  // Pairs each JSON key with the address of its text field so that one loop reads all six. The
  // first failure returns at once, so this order decides which error is reported when several
  // fields are bad.
  for (auto [key, field] : {std::pair{"peer_id", &peer.peer_id}, std::pair{"display_name", &peer.display_name},
                            std::pair{"device_type", &peer.device_type}, std::pair{"overlay_ip", &peer.overlay_ip},
                            std::pair{"role", &peer.role}, std::pair{"link", &peer.link}}) {
    if (auto read = read_field(*reader, key, *field, as_text); !read) return std::unexpected(read.error());
  }
  if (auto read = read_field(*reader, "online", peer.online, [](const json::Value& v) { return v.as_bool(); });
      !read) {
    return std::unexpected(read.error());
  }
  // The return type is spelled out because the two returns, an object and nullopt, have no common
  // deduced type. The object is copied as it is, without checking what is in it.
  auto access = read_field(*reader, "access", peer.access, [](const json::Value& v) -> std::optional<json::Object> {
    if (const json::Object* object = v.as_object()) return *object;
    return std::nullopt;
  });
  if (!access) return std::unexpected(access.error());
  return peer;
}

// Unlike read_field, this treats a missing key and a value of the wrong type alike: both give an
// empty text.
std::string text_or_empty(const json::Value& line, std::string_view key) {
  const json::Value* value = line.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : std::string();
}

// Keeps the difference between no text and an empty text, which matters for optional fields such
// as relay and code.
std::optional<std::string> text_or_none(const json::Value& line, std::string_view key) {
  const json::Value* value = line.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

}  // namespace

Expected<std::vector<Peer>, std::string> read_peer_list(const json::Value& reply) {
  // A reply that is not an object is reported in the same way as one without the key.
  const json::Value* peers = reply.is_object() ? reply.find("peers") : nullptr;
  if (!peers) return std::unexpected(std::string("missing field `peers`"));
  const json::Array* items = peers->as_array();
  if (!items) return std::unexpected(std::string("invalid type for field `peers`"));
  std::vector<Peer> list;
  list.reserve(items->size());
  for (const json::Value& item : *items) {
    auto peer = read_peer(item);
    // Gives up the entries read so far, so the caller gets either the complete list or an error.
    if (!peer) return std::unexpected(std::move(peer.error()));
    list.push_back(std::move(*peer));
  }
  return list;
}

Expected<DesktopFirstLine, std::string> decode_desktop_first_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(parsed.error().message);
  const json::Value* kind_value = parsed->is_object() ? parsed->find("kind") : nullptr;
  const std::string* kind = kind_value ? kind_value->as_string() : nullptr;
  if (!kind) return std::unexpected(std::string("missing kind"));
  if (*kind == "ok") return desktop_line::Ok{};
  if (*kind == "info") return desktop_line::Info{text_or_none(*parsed, "relay")};
  if (*kind == "error") return desktop_line::Error{text_or_empty(*parsed, "message")};
  if (*kind == "hello") {
    const json::Value* version = parsed->find("protocol_version");
    // A version that is missing or not an unsigned number becomes 0, so the text "5" gives 0 while
    // the number 5 gives 5.
    return desktop_line::Hello{version ? version->as_u64().value_or(0) : 0};
  }
  if (*kind == "desktop_refused") {
    return desktop_line::Refused{text_or_none(*parsed, "code"), text_or_empty(*parsed, "message")};
  }
  // A kind not matched above is no failure; its text is copied out because parsed ends with this
  // function. The comparison is case-sensitive, so "Hello" ends up here.
  return desktop_line::Unknown{*kind};
}

}  // namespace corvanta::control
