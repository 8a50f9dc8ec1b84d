#include "core/config/peer_settings_json.hpp"

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace corvanta::config {

namespace {

constexpr const char* kDefaultInstance = "default";

}  // namespace

std::string encode_peer_settings(const PeerSettings& settings) {
  return json::write(json::Value::object({{"instance", settings.instance}}));
}

std::expected<PeerSettings, std::string> decode_peer_settings(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error().message);
  PeerSettings settings = default_peer_settings(kDefaultInstance);
  if (const json::Array* items = value->as_array()) {
    if (items->size() > 1) return fail("too many values for PeerSettings");
    if (items->empty()) return settings;
    const std::string* instance = (*items)[0].as_string();
    if (!instance) return fail("instance: expected a string");
    settings.instance = *instance;
    return settings;
  }
  auto reader = json::ObjectReader::of(*value);
  if (!reader) return fail(json::describe(reader.error()));
  auto instance = reader->optional("instance");
  if (!instance) return fail(json::describe(instance.error()));
  if (*instance) {
    const std::string* text_value = (*instance)->as_string();
    if (!text_value) return fail("instance: expected a string");
    settings.instance = *text_value;
  }
  return settings;
}

}  // namespace corvanta::config
