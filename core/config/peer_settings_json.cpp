/*
 * Converts a settings record to one JSON object and back. Encoding lists the members in a fixed
 * order and writes unset values as null. Decoding starts from a default record and lets a table of
 * field readers overwrite what the document supplies, with the first error ending the read. The
 * same generic record reader handles the outer document and the nested advanced part, in object or
 * array form. Field readers report errors as text that names the key.
 */
#include "core/config/peer_settings_json.hpp"

#include <limits>
#include <span>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/config/peer_sections.hpp"

namespace corvanta::config {
namespace {

using Result = Expected<void, std::string>;

// --- encoding ---

json::Value text_list(const std::vector<std::string>& items) {
  // An empty list becomes [], not null, which the reader would refuse for list fields.
  json::Array array;
  array.reserve(items.size());
  for (const std::string& item : items) array.emplace_back(item);
  return json::Value(std::move(array));
}

template <typename T, typename F>
json::Value optional_value(const std::optional<T>& value, F convert) {
  // A default-constructed value is JSON null; convert runs just when there is something to
  // convert.
  return value ? json::Value(convert(*value)) : json::Value();
}

json::Value level(AccessLevel value) { return json::Value(enum_word(kAccessLevelWords, value)); }

json::Value encode_advanced(const AdvancedTuning& advanced) {
  json::Object members;
  // The reader uses this same table, so an entry added to it is both written and read without
  // further code here.
  for (const AdvancedField& field : kAdvancedFields) {
    const std::optional<uint64_t>& value = advanced.*field.member;
    // Unset values are written as null instead of being skipped, which keeps the full set of keys
    // in the output.
    members.emplace_back(std::string(field.json_key), value ? json::Value(*value) : json::Value());
  }
  return json::Value(std::move(members));
}

// --- decoding ---

std::string type_error(std::string_view key, std::string_view expected) {
  // For a bad mtu the text reads: invalid value for `mtu`: expected an integer from 0 to 65535.
  return "invalid value for `" + std::string(key) + "`: expected " + std::string(expected);
}

Expected<std::string, std::string> read_text(const json::Value& value, std::string_view key) {
  if (const std::string* text = value.as_string()) return *text;
  return std::unexpected(type_error(key, "a string"));
}

Expected<std::vector<std::string>, std::string> read_list(const json::Value& value, std::string_view key) {
  const json::Array* array = value.as_array();
  if (!array) return std::unexpected(type_error(key, "an array of strings"));
  std::vector<std::string> items;
  items.reserve(array->size());
  // The first item that is not a string ends the whole read. Items share the key of the list, so
  // ["a",1] in relayEndpoints is reported under relayEndpoints, without the position.
  for (const json::Value& item : *array) items.push_back(TRY(read_text(item, key)));
  return items;
}

Expected<bool, std::string> read_bool(const json::Value& value, std::string_view key) {
  // Strict, unlike the block form: the string "true" is refused here.
  if (auto b = value.as_bool()) return *b;
  return std::unexpected(type_error(key, "a boolean"));
}

Expected<uint64_t, std::string> read_unsigned(const json::Value& value, std::string_view key, uint64_t max) {
  auto number = value.as_u64();
  // Two failures share one message: a value that is no unsigned integer, such as -1 or 1400.5, and
  // one above the limit of the field. With a limit of 65535, 65536 is refused, so the caller's
  // cast to 16 bits loses nothing.
  if (!number || *number > max) {
    return std::unexpected(type_error(key, "an integer from 0 to " + std::to_string(max)));
  }
  return *number;
}

Expected<int64_t, std::string> read_signed(const json::Value& value, std::string_view key) {
  if (auto number = value.as_i64()) return *number;
  return std::unexpected(type_error(key, "a signed 64-bit integer"));
}

// A word, or an object whose single key is the word with a null value.
template <typename Enum, size_t N>
Expected<Enum, std::string> read_enum(const json::Value& value, std::string_view key,
                                      const std::array<std::string_view, N>& words) {
  // Stays null unless a plain string or the object form supplies a word; it points into the parsed
  // value, so nothing is copied.
  const std::string* word = value.as_string();
  // {"cubic":null} is read like "cubic". An object with two keys, or with a value other than null,
  // supplies no word and ends in the error below.
  if (const json::Object* object = value.as_object(); object && object->size() == 1 && object->front().second.is_null()) {
    word = &object->front().first;
  }
  if (word) {
    // An unknown word falls through to the same error as a value of the wrong type.
    if (auto parsed = enum_from_word<Enum>(words, *word)) return *parsed;
  }
  std::string accepted;
  // The first word opens with a backtick and later ones with a comma before it, so words a and b
  // give `a`, `b`.
  for (std::string_view w : words) accepted += (accepted.empty() ? "`" : ", `") + std::string(w) + "`";
  return std::unexpected(type_error(key, "one of " + accepted));
}

// How one field reads its value; `null` reaches only nullable fields.
struct FieldCodec {
  // Used both to look the field up and to name it in errors.
  std::string_view key;
  // False makes null an error; true lets null stand for unset.
  bool nullable;
  // A plain function pointer, so the lambdas that fill it cannot capture; what they need comes in
  // as arguments.
  Result (*read)(const json::Value& value, std::string_view key, PeerSettings& out);
};

// Wraps a body in a lambda returning Result, so a TRY inside it leaves that one field reader with
// the error. A body must keep its commas inside parentheses, or the preprocessor would split it
// into extra arguments.
#define FIELD(json_key, nullable, body) \
  FieldCodec { json_key, nullable, [](const json::Value& v, std::string_view k, PeerSettings& s) -> Result body }

// Declared ahead because the last table entry calls it, while its definition relies on read_record
// further down.
Result read_advanced(const json::Value& value, AdvancedTuning& out);

// The order is part of the format: in the array form the position picks the field, so index 0 is
// instance and index 5 is meshNameRev. Inserting or moving an entry changes the meaning of such
// arrays. A new field also needs a member in encode_peer_settings, because keys that are not in
// this table are ignored on reading.
const FieldCodec kFields[] = {
    FIELD("instance", false, { s.instance = TRY(read_text(v, k)); return {}; }),
    FIELD("displayName", false, { s.display_name = TRY(read_text(v, k)); return {}; }),
    FIELD("rendezvousEndpoints", false, { s.rendezvous_endpoints = TRY(read_list(v, k)); return {}; }),
    FIELD("rendezvousDialUrl", true, { s.rendezvous_dial_url = TRY(read_text(v, k)); return {}; }),
    FIELD("meshName", false, { s.mesh_name = TRY(read_text(v, k)); return {}; }),
    FIELD("meshNameRev", false,
          { s.mesh_name_rev = TRY(read_unsigned(v, k, std::numeric_limits<uint64_t>::max())); return {}; }),
    FIELD("overlayCidr", false, { s.overlay_cidr = TRY(read_text(v, k)); return {}; }),
    FIELD("linkMode", false, { s.link_mode = TRY(read_enum<LinkMode>(v, k, kLinkModeWords)); return {}; }),
    FIELD("relayEndpoints", false, { s.relay_endpoints = TRY(read_list(v, k)); return {}; }),
    FIELD("enableTun", false, { s.enable_tun = TRY(read_bool(v, k)); return {}; }),
    FIELD("mtu", false, { s.mtu = static_cast<uint16_t>(TRY(read_unsigned(v, k, 65535))); return {}; }),
    FIELD("shellAccess", false, { s.shell_access = TRY(read_enum<AccessLevel>(v, k, kAccessLevelWords)); return {}; }),
    FIELD("shellUser", false, { s.shell_user = TRY(read_text(v, k)); return {}; }),
    FIELD("shellAllowRoot", false, { s.shell_allow_root = TRY(read_bool(v, k)); return {}; }),
    FIELD("desktopAccess", false,
          { s.desktop_access = TRY(read_enum<AccessLevel>(v, k, kAccessLevelWords)); return {}; }),
    FIELD("exportRoot", false, { s.export_root = TRY(read_text(v, k)); return {}; }),
    FIELD("filesAccess", false, { s.files_access = TRY(read_enum<AccessLevel>(v, k, kAccessLevelWords)); return {}; }),
    FIELD("filesWriteAccess", false,
          { s.files_write_access = TRY(read_enum<AccessLevel>(v, k, kAccessLevelWords)); return {}; }),
    FIELD("exportNfs", false, { s.export_nfs = TRY(read_bool(v, k)); return {}; }),
    FIELD("nfsStrictSync", false, { s.nfs_strict_sync = TRY(read_bool(v, k)); return {}; }),
    FIELD("exposePorts", false, { s.expose_ports = TRY(read_list(v, k)); return {}; }),
    FIELD("portsAccess", false, { s.ports_access = TRY(read_enum<AccessLevel>(v, k, kAccessLevelWords)); return {}; }),
    FIELD("txDupSmall", false, { s.tx_dup_small = TRY(read_signed(v, k)); return {}; }),
    FIELD("congestion", true, { s.congestion = TRY(read_enum<CongestionControl>(v, k, kCongestionWords)); return {}; }),
    FIELD("cipher", true, { s.cipher = TRY(read_enum<CipherSuite>(v, k, kCipherWords)); return {}; }),
    FIELD("quicTimeoutMs", true,
          { s.quic_timeout_ms = TRY(read_unsigned(v, k, std::numeric_limits<uint64_t>::max())); return {}; }),
    FIELD("udpMode", true, { s.udp_mode = TRY(read_enum<UdpMode>(v, k, kUdpModeWords)); return {}; }),
    FIELD("advanced", false, { (void)k; return read_advanced(v, s.advanced); }),
};

#undef FIELD

std::string null_error(std::string_view key) { return "invalid value for `" + std::string(key) + "`: null"; }

// Reads an object or the array form field by field. Missing fields keep the
// value already in `out`; a null leaves a nullable field unset.
template <typename Target, typename Codec, typename Key, typename Nullable, typename Apply>
Result read_record(const json::Value& value, std::string_view what, std::span<const Codec> codecs, Key key,
                   Nullable nullable, Apply apply, Target& out) {
  auto read_one = [&](const Codec& codec, const json::Value& field) -> Result {
    // Null is settled before apply runs, so the field readers need no null case of their own.
    if (field.is_null()) {
      if (!nullable(codec)) return std::unexpected(null_error(key(codec)));
      return {};
    }
    return apply(codec, field, out);
  };
  if (const json::Array* array = value.as_array()) {
    // Checked before the loop, which uses the same index for both sequences and would otherwise
    // run past the end of codecs. A shorter array is fine: the remaining fields keep their values.
    if (array->size() > codecs.size()) {
      return std::unexpected("invalid length " + std::to_string(array->size()) + " for " + std::string(what) +
                             ": expected at most " + std::to_string(codecs.size()) + " values");
    }
    for (size_t i = 0; i < array->size(); ++i) TRY(read_one(codecs[i], (*array)[i]));
    return {};
  }
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::unexpected("invalid type for " + std::string(what) + ": expected an object");
  // The loop runs over the known fields, not the document's members, so unknown keys are passed
  // over, and with several bad fields the one that comes first in the table is reported.
  for (const Codec& codec : codecs) {
    auto field = reader->optional(key(codec));
    if (!field) return std::unexpected(json::describe(field.error()));
    // Two layers are unwrapped: the outer one says the lookup worked, the inner one that the key
    // is there at all.
    if (*field) TRY(read_one(codec, **field));
  }
  return {};
}

Result read_advanced(const json::Value& value, AdvancedTuning& out) {
  if (value.is_null()) return std::unexpected(null_error("advanced"));
  // Works like the outer record, so {"advanced":[5]} sets the first entry of kAdvancedFields. Each
  // of these fields may be null.
  return read_record<AdvancedTuning, AdvancedField>(
      value, "advanced", kAdvancedFields, [](const AdvancedField& f) { return f.json_key; },
      [](const AdvancedField&) { return true; },
      [](const AdvancedField& f, const json::Value& field, AdvancedTuning& target) -> Result {
        // The member pointer in the table entry picks which field of target is set. Errors carry
        // the inner key alone, without the advanced prefix.
        target.*f.member = TRY(read_unsigned(field, f.json_key, std::numeric_limits<uint64_t>::max()));
        return {};
      },
      out);
}

}  // namespace

std::string encode_peer_settings(const PeerSettings& s) {
  auto word = [](auto words, auto value) { return json::Value(enum_word(words, value)); };
  // This order is the order of the keys in the output. It matches kFields, and the two lists have
  // to be kept in step by hand.
  json::Object members{
      {"instance", s.instance},
      {"displayName", s.display_name},
      {"rendezvousEndpoints", text_list(s.rendezvous_endpoints)},
      {"rendezvousDialUrl", optional_value(s.rendezvous_dial_url, [](const std::string& t) { return t; })},
      {"meshName", s.mesh_name},
      {"meshNameRev", s.mesh_name_rev},
      {"overlayCidr", s.overlay_cidr},
      {"linkMode", word(kLinkModeWords, s.link_mode)},
      {"relayEndpoints", text_list(s.relay_endpoints)},
      {"enableTun", s.enable_tun},
      {"mtu", s.mtu},
      {"shellAccess", level(s.shell_access)},
      {"shellUser", s.shell_user},
      {"shellAllowRoot", s.shell_allow_root},
      {"desktopAccess", level(s.desktop_access)},
      {"exportRoot", s.export_root},
      {"filesAccess", level(s.files_access)},
      {"filesWriteAccess", level(s.files_write_access)},
      {"exportNfs", s.export_nfs},
      {"nfsStrictSync", s.nfs_strict_sync},
      {"exposePorts", text_list(s.expose_ports)},
      {"portsAccess", level(s.ports_access)},
      {"txDupSmall", s.tx_dup_small},
      {"congestion", optional_value(s.congestion, [](CongestionControl c) { return enum_word(kCongestionWords, c); })},
      {"cipher", optional_value(s.cipher, [](CipherSuite c) { return enum_word(kCipherWords, c); })},
      {"quicTimeoutMs", optional_value(s.quic_timeout_ms, [](uint64_t v) { return v; })},
      {"udpMode", optional_value(s.udp_mode, [](UdpMode m) { return enum_word(kUdpModeWords, m); })},
      {"advanced", encode_advanced(s.advanced)},
  };
  return json::write(json::Value(std::move(members)));
}

Expected<PeerSettings, std::string> decode_peer_settings(std::string_view text) {
  // We write this file ourselves and never with a byte-order mark.
  auto document = json::parse(text, {.refuse_byte_order_mark = true});
  if (!document) {
    return std::unexpected(document.error().message + " at offset " + std::to_string(document.error().offset));
  }
  // Arrays pass too, since read_record accepts the positional form; a bare string or number stops
  // here.
  if (!document->is_object() && !document->is_array()) {
    return std::unexpected(std::string("invalid type: expected a PeerSettings object"));
  }
  // Keys absent from the document keep these defaults, so {} decodes to the record of the instance
  // named default. The record is local, so an error part way through returns no half-filled
  // settings.
  PeerSettings settings = default_peer_settings(kDefaultInstanceName);
  TRY(read_record<PeerSettings, FieldCodec>(
      *document, "PeerSettings", kFields, [](const FieldCodec& f) { return f.key; },
      [](const FieldCodec& f) { return f.nullable; },
      [](const FieldCodec& f, const json::Value& field, PeerSettings& target) { return f.read(field, f.key, target); },
      settings));
  return settings;
}

}  // namespace corvanta::config
