/*
 * Turns the text of a peer block from the configuration into PeerSettings, or into the smaller
 * BlockIdentity. The entries first go into a map from key to raw value, and small readers then
 * look up one key each and convert it. Bad values do not fail the parse: a field falls back to a
 * default, zero or no value, depending on its reader. Older keys and tables are consulted where
 * the newer key gives nothing. find_peer_block starts from the whole configuration text and picks
 * the block by name.
 */
#include "core/config/peer_block.hpp"

#include <limits>

#include "core/config/peer_sections.hpp"

namespace corvanta::config {
namespace {

// The pointer leads into the map and holds as long as that entry does; nullptr means the key is
// missing, which differs from an empty value.
const std::string* lookup(const BlockValueMap& values, std::string_view key) {
  auto found = values.find(std::string(key));
  return found == values.end() ? nullptr : &found->second;
}

std::string remove_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Decimal digits only, within `max`.
std::optional<uint64_t> parse_digits(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value can't overflow. With max 65535 and value 6553, the digit
    // 5 passes and gives 65535, while 6 is refused because (65535 - 6) / 10 is 6552. The callers'
    // limits are far above 9, so max - digit can't wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Underscores removed, one leading "+" allowed, then digits within `max`.
std::optional<uint64_t> parse_unsigned_config(std::string_view text, uint64_t max) {
  // "+1_000" becomes 1000. A lone "+" or "_" leaves no digits and gives no value, as does a minus
  // sign.
  std::string plain = remove_underscores(text);
  std::string_view digits = plain;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return parse_digits(digits, max);
}

// Unlike the other number readers this one keeps underscores, so "1_0" is malformed. Malformed or
// overflowing text gives 0.
uint64_t parse_mesh_name_rev(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<uint64_t>::max()).value_or(0);
}

int64_t parse_tx_dup_small(std::string_view text) {
  std::string plain = remove_underscores(text);
  std::string_view digits = plain;
  bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // The negative range reaches one further than the positive: "-9223372036854775808" is accepted,
  // but the same digits without the sign are too large and give 0.
  uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  auto magnitude = parse_digits(digits, limit);
  if (!magnitude) return 0;
  // The negation is done in unsigned arithmetic, because the magnitude 2^63 has no positive
  // int64_t to negate.
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

// A missing key and any spelling other than the exact word "true" count as false.
bool is_true(const std::string* value) { return value && *value == "true"; }

template <typename Enum, size_t N>
std::optional<Enum> read_word(const BlockValueMap& values, std::string_view key,
                              const std::array<std::string_view, N>& words) {
  const std::string* value = lookup(values, key);
  // A missing key and an unknown word both give no value; the caller decides whether a default
  // replaces it.
  return value ? enum_from_word<Enum>(words, *value) : std::nullopt;
}

std::optional<uint64_t> read_timing(const BlockValueMap& values, std::string_view key) {
  const std::string* value = lookup(values, key);
  return value ? parse_unsigned_config(*value, std::numeric_limits<uint64_t>::max()) : std::nullopt;
}

}  // namespace

BlockValueMap block_value_map(const std::vector<TomlEntry>& entries) {
  BlockValueMap values;
  values.reserve(entries.size());
  // When a key occurs twice, the later entry replaces the earlier one.
  for (const TomlEntry& entry : entries) values.insert_or_assign(entry.key, entry.value);
  return values;
}

std::optional<uint16_t> parse_config_u16(std::string_view text) {
  auto value = parse_unsigned_config(text, std::numeric_limits<uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::vector<std::string> read_rendezvous_endpoints(const BlockValueMap& values) {
  const std::string* value = lookup(values, "rendezvous_endpoints");
  return value ? read_string_array(*value) : std::vector<std::string>{};
}

AccessLevel config_access_level(const BlockValueMap& values, std::string_view key) {
  // A missing or misspelled level ends as Off, so a typing error can't grant access.
  return read_word<AccessLevel>(values, key, kAccessLevelWords).value_or(AccessLevel::Off);
}

std::optional<rules::WebServiceEntry> read_legacy_web_service(std::string_view table) {
  BlockValueMap values = block_value_map(read_toml_entries(table));
  const std::string* port_text = lookup(values, "port");
  if (!port_text) return std::nullopt;
  // The port is the one required field. A missing port, or one such as "70000" that does not fit
  // 16 bits, drops the whole service, while a missing name or path leaves the entry's default.
  auto port = parse_config_u16(*port_text);
  if (!port) return std::nullopt;
  rules::WebServiceEntry entry;
  entry.port = *port;
  if (const std::string* name = lookup(values, "name")) entry.name = *name;
  if (const std::string* path = lookup(values, "path")) entry.path = *path;
  entry.tls = is_true(lookup(values, "tls"));
  return entry;
}

std::vector<std::string> convert_legacy_web_services(const std::vector<std::string>& tables) {
  std::vector<std::string> entries;
  for (const std::string& table : tables) {
    // Tables without a usable port are skipped, so the result may be shorter than the input; the
    // order of the others is kept.
    if (auto service = read_legacy_web_service(table)) entries.push_back(rules::format_web_service_entry(*service));
  }
  return entries;
}

PeerSettings parse_peer_block(std::string_view block, const std::vector<std::string>& web_service_tables,
                              std::string_view instance) {
  BlockValueMap values = block_value_map(read_toml_entries(block));
  // Starting from the defaults matters because several readers below write a field just when its
  // key is present.
  PeerSettings s = default_peer_settings(instance);
  auto text = [&](std::string_view key, std::string& field) {
    if (const std::string* value = lookup(values, key)) field = *value;
  };
  auto flag = [&](std::string_view key) { return is_true(lookup(values, key)); };

  text("display_name", s.display_name);
  s.rendezvous_endpoints = read_rendezvous_endpoints(values);
  if (const std::string* value = lookup(values, "rendezvous_dial_url")) s.rendezvous_dial_url = *value;
  text("mesh_name", s.mesh_name);
  if (const std::string* value = lookup(values, "mesh_name_rev")) s.mesh_name_rev = parse_mesh_name_rev(*value);
  text("overlay_cidr", s.overlay_cidr);
  s.link_mode = read_word<LinkMode>(values, "link_mode", kLinkModeWords).value_or(LinkMode::Auto);
  // The presence of the newer key decides, not its content: an empty relay_endpoints list still
  // hides relay_url. The older key becomes a list of one, and an empty relay_url is ignored.
  if (const std::string* relays = lookup(values, "relay_endpoints")) {
    s.relay_endpoints = read_string_array(*relays);
  } else if (const std::string* relay_url = lookup(values, "relay_url"); relay_url && !relay_url->empty()) {
    s.relay_endpoints = {*relay_url};
  }
  s.enable_tun = flag("enable_tun");
  s.shell_access = config_access_level(values, "shell_access");
  text("shell_user", s.shell_user);
  s.shell_allow_root = flag("shell_allow_root");
  s.desktop_access = config_access_level(values, "desktop_access");
  text("export_root", s.export_root);
  s.files_access = config_access_level(values, "files_access");
  s.files_write_access = config_access_level(values, "files_write_access");
  s.export_nfs = flag("export_nfs");
  s.nfs_strict_sync = flag("nfs_strict_sync");
  // An expose_ports key, even with an empty list, keeps the older service tables from being
  // converted, so the two are never merged.
  if (const std::string* ports = lookup(values, "expose_ports")) {
    s.expose_ports = read_string_array(*ports);
  } else {
    s.expose_ports = convert_legacy_web_services(web_service_tables);
  }
  s.ports_access = config_access_level(values, "ports_access");
  // A missing key keeps the default, but a malformed value sets 0.
  if (const std::string* value = lookup(values, "tx_dup_small")) s.tx_dup_small = parse_tx_dup_small(*value);
  // Here an unknown word leaves the setting without a value, whereas link_mode above falls back to
  // Auto.
  s.congestion = read_word<CongestionControl>(values, "congestion", kCongestionWords);
  s.cipher = read_word<CipherSuite>(values, "cipher", kCipherWords);
  // Too large or malformed text, such as "70000", gives kDefaultMtu and not a clipped number.
  if (const std::string* value = lookup(values, "mtu")) s.mtu = parse_config_u16(*value).value_or(kDefaultMtu);
  s.quic_timeout_ms = read_timing(values, "quic_timeout_ms");
  s.udp_mode = read_word<UdpMode>(values, "udp_mode", kUdpModeWords);
  // The older key is consulted when udp_mode is missing or holds an unknown word. Any value of it
  // other than "true" selects Stream; without either key the mode stays unset.
  if (!s.udp_mode) {
    if (const std::string* legacy = lookup(values, "udp_unreliable")) {
      s.udp_mode = *legacy == "true" ? UdpMode::Datagram : UdpMode::Stream;
    }
  }
  // Each table row pairs a TOML key with a pointer to the member it fills, so a new row is read
  // here without further code.
  for (const AdvancedField& field : kAdvancedFields) s.advanced.*field.member = read_timing(values, field.toml_key);
  return s;
}

BlockIdentity read_block_identity(std::string_view block) {
  BlockValueMap values = block_value_map(read_toml_entries(block));
  BlockIdentity identity;
  identity.rendezvous_endpoints = read_rendezvous_endpoints(values);
  auto text = [&](std::string_view key, std::string& field) {
    if (const std::string* value = lookup(values, key)) field = *value;
  };
  // Searches the map directly because lookup gives a const pointer, and the map's string has to be
  // writable to be wiped once the SecretString is built.
  if (auto password = values.find("password"); password != values.end()) {
    identity.password = SecretString(password->second);
    secure_wipe(password->second);
  }
  text("mesh_id", identity.mesh_id);
  text("display_name", identity.display_name);
  text("mesh_name", identity.mesh_name);
  if (const std::string* value = lookup(values, "mesh_name_rev")) identity.mesh_name_rev = parse_mesh_name_rev(*value);
  // Records that the key is present, even with an empty value; the value itself is not kept.
  identity.has_mesh_key = lookup(values, "mesh_key") != nullptr;
  return identity;
}

std::optional<BlockIdentity> find_peer_block(std::string_view text, std::string_view instance) {
  for (const SectionView& section : scan_toml_sections(text)) {
    // The first block with a matching name wins, and later ones are not looked at.
    if (section.kind == SectionKind::PeerBlock && peer_block_name(section.text) == instance) {
      return read_block_identity(section.text);
    }
  }
  return std::nullopt;
}

}  // namespace corvanta::config
