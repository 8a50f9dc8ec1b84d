/*
 * Turns the desktop part of a fault script from JSON into a DesktopScript, which the host then
 * plays out. Each object is first held to its permitted keys, then the take helpers copy values
 * over defaults, so an absent key keeps the default. The first problem stops the parse and comes
 * back as a message instead of a script. The script's own description is read before its actions,
 * because each action's description starts as a copy of it.
 */
#include "sim/desktop/desktop_script.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/error.hpp"

namespace corvanta::sim::desktop {

namespace {

using nlohmann::json;

// An absent key leaves `out` as it was. The range is checked before the cast, so 256 for a
// one-byte field is an error and does not wrap to 0; -1 and 60.0 fail as well.
template <typename T>
Expected<void, std::string> take_uint(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return fail(std::string("'") + key + "' must be an integer from 0 to " +
                std::to_string(std::numeric_limits<T>::max()));
  }
  out = static_cast<T>(it->get<std::uint64_t>());
  return {};
}

// Chosen for optional fields, where absence must stay distinct from 0. The value goes through a
// plain T first, so `out` changes only after the check has passed.
template <typename T>
Expected<void, std::string> take_uint(const json& j, const char* key, std::optional<T>& out) {
  if (!j.contains(key)) return {};
  T value{};
  TRY(take_uint(j, key, value));
  out = value;
  return {};
}

Expected<void, std::string> take_text(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_string()) return fail(std::string("'") + key + "' must be a string");
  out = it->get<std::string>();
  return {};
}

// Strict: 0, 1 and null are errors, not truth values.
Expected<void, std::string> take_bool(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_boolean()) return fail(std::string("'") + key + "' must be true or false");
  out = it->get<bool>();
  return {};
}

Expected<Display, std::string> parse_display(const json& j) {
  TRY(only_keys(j, {"id", "width", "height", "scale", "primary", "name"}, "a display"));
  Display d;
  TRY(take_uint(j, "id", d.id));
  TRY(take_uint(j, "width", d.width));
  TRY(take_uint(j, "height", d.height));
  TRY(take_bool(j, "primary", d.primary));
  TRY(take_text(j, "name", d.name));
  // Whole and fractional numbers both pass, such as 2 or 1.5.
  if (auto it = j.find("scale"); it != j.end()) {
    if (!it->is_number()) return fail("'scale' must be a number");
    d.scale = it->get<float>();
  }
  // Counts bytes, not characters, so a UTF-8 name with accents reaches the limit sooner.
  if (d.name.size() > 255) return fail("a display name is at most 255 bytes");
  return d;
}

// Keys given replace those of `base`.
Expected<Description, std::string> parse_description(const json& j, Description base, const std::string& where,
                                                     std::set<std::string> extra_keys = {}) {
  std::set<std::string> keys = {"version", "flags", "displays", "input_caps"};
  keys.insert(extra_keys.begin(), extra_keys.end());
  // The text of `where` also acts as a switch. Only the script's own description may carry these
  // two keys; an action gives them beside its description, and the session applies them when it
  // performs the action.
  if (where == "description") keys.insert({"stream_id", "generation"});
  TRY(only_keys(j, keys, where));
  TRY(take_uint(j, "version", base.version));
  TRY(take_uint(j, "flags", base.flags));
  if (where == "description") {
    TRY(take_uint(j, "stream_id", base.stream_id));
    TRY(take_uint(j, "generation", base.generation));
  }
  if (auto it = j.find("displays"); it != j.end()) {
    if (!it->is_array() || it->size() > 255) return fail("'displays' must be an array of at most 255 displays");
    // A given list replaces the base's displays as a whole, so an empty array leaves none.
    base.displays.clear();
    for (const auto& display : *it) base.displays.push_back(TRY(parse_display(display)));
  }
  if (auto it = j.find("input_caps"); it != j.end()) {
    // Three cases differ: an absent key keeps the base's value, null removes it, and an empty
    // array gives a list that is present but empty.
    if (it->is_null()) {
      base.input_caps.reset();
    } else {
      if (!it->is_array() || it->size() > 255) return fail("'input_caps' must be null or an array of bytes");
      std::vector<std::uint8_t> bytes;
      for (const auto& b : *it) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return fail("'input_caps' holds bytes only");
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
      base.input_caps = std::move(bytes);
    }
  }
  return base;
}

// Reads the reply keys straight from `j`, next to its other keys. Callers check that "reply"
// exists first, and `kinds` limits it to what that connection can answer.
Expected<ScriptedReply, std::string> parse_reply(const json& j, const std::string& where,
                                                 const std::set<std::string>& kinds) {
  ScriptedReply r;
  TRY(take_text(j, "reply", r.kind));
  if (!kinds.contains(r.kind)) return fail("unknown reply '" + r.kind + "' in " + where);
  // Kept optional because the refusal line leaves out its code when none was given.
  if (j.contains("code")) {
    std::string code;
    TRY(take_text(j, "code", code));
    r.code = code;
  }
  TRY(take_text(j, "message", r.message));
  return r;
}

// Must match the names VideoSession::perform handles: it passes over a name it does not know, so
// one added only here would parse and then do nothing.
const std::set<std::string> kActions = {"generation", "description", "format_size", "end", "stall",
                                        "oversize", "undecodable", "unknown_kind", "close"};

// All actions share one key set, so a key the chosen action does not use, such as "ms" with
// "close", is accepted and has no effect.
Expected<DesktopAction, std::string> parse_action(const json& j, const Description& base) {
  TRY(only_keys(j, {"at_frame", "at_ms", "action", "generation", "stream_id", "code", "describe", "description",
                    "width", "height", "reason", "byte", "detail", "ms", "kind", "bytes"},
                "a desktop action"));
  DesktopAction a;
  TRY(take_text(j, "action", a.action));
  if (!kActions.contains(a.action)) return fail("unknown desktop action '" + a.action + "'");
  TRY(take_uint(j, "at_frame", a.at_frame));
  TRY(take_uint(j, "at_ms", a.at_ms));
  // Equal means both or neither. run_due_actions reads at_ms without a check whenever at_frame is
  // absent, so exactly one must be set.
  if (a.at_frame.has_value() == a.at_ms.has_value()) return fail("a desktop action needs one of at_frame and at_ms");
  TRY(take_uint(j, "generation", a.generation));
  TRY(take_uint(j, "stream_id", a.stream_id));
  TRY(take_uint(j, "code", a.code));
  TRY(take_bool(j, "describe", a.describe));
  TRY(take_uint(j, "width", a.width));
  TRY(take_uint(j, "height", a.height));
  TRY(take_uint(j, "reason", a.reason));
  TRY(take_uint(j, "byte", a.byte));
  TRY(take_uint(j, "detail", a.detail));
  TRY(take_uint(j, "ms", a.ms));
  TRY(take_uint(j, "kind", a.kind));
  TRY(take_uint(j, "bytes", a.bytes));
  // Without its own "description", the action falls back to the script's.
  a.description = base;
  if (auto it = j.find("description"); it != j.end()) {
    a.description = TRY(parse_description(*it, base, "an action's description"));
  }
  // A described change resumes at the next generation, and 4294967295 + 1 would wrap to 0. An
  // absent generation passes, as it is worked out when the action runs.
  if (a.action == "generation" && a.describe && a.generation == std::numeric_limits<std::uint32_t>::max()) {
    return fail("a described generation change needs a generation below 4294967295");
  }
  // Odd sizes pass and are rounded down to even when performed: 641 becomes 640.
  if (a.action == "format_size" && (a.width < 16 || a.height < 16 || a.width > 3840 || a.height > 3840)) {
    return fail("format_size needs width and height from 16 to 3840");
  }
  // The kinds undecodable_payload can break; its fallback of four bytes is meant only for the last
  // two.
  const std::set<std::uint8_t> decoded_kinds = {kind::kDescription, kind::kVideoFormat, kind::kVideoFrame,
                                                 kind::kGenerationChange, kind::kSessionEnd};
  if (a.action == "undecodable" && !decoded_kinds.contains(a.kind)) {
    return fail("undecodable takes kind 1, 2, 3, 6 or 7");
  }
  if (a.action == "unknown_kind") {
    if (!kind::is_unknown(a.kind) && a.kind < kind::kStart) {
      return fail("unknown_kind takes kind 0, 15 or 16 and above");
    }
    // A payload of exactly the limit passes; going beyond it is what "oversize" does.
    if (a.bytes > record_size_limit(a.kind)) return fail("unknown_kind's bytes exceed the kind's limit");
  }
  return a;
}

}  // namespace

// Makes a misspelt key an error. The object check matters too: lookups in a non-object find
// nothing, so a wrong type would otherwise pass as all defaults.
Expected<void, std::string> only_keys(const json& object, const std::set<std::string>& allowed,
                                      std::string_view where) {
  if (!object.is_object()) return fail(std::string(where) + " must be an object");
  for (const auto& [key, value] : object.items()) {
    if (!allowed.contains(key)) return fail("unknown key '" + key + "' in " + std::string(where));
  }
  return {};
}

Expected<DesktopScript, std::string> parse_desktop_script(const json& j) {
  TRY(only_keys(j, {"relays", "reply", "code", "message", "first_record_with_ok", "codec", "description", "actions",
                    "audio"},
                "desktop"));
  DesktopScript s;
  if (auto it = j.find("relays"); it != j.end()) {
    if (!it->is_array()) return fail("'relays' must be an array of strings");
    for (const auto& r : *it) {
      if (!r.is_string()) return fail("'relays' must be an array of strings");
      s.relays.push_back(r.get<std::string>());
    }
  }
  if (j.contains("reply")) {
    s.reply = TRY(parse_reply(j, "desktop", {"ok", "refused", "error", "hello"}));
  } else if (j.contains("code") || j.contains("message")) {
    return fail("'code' and 'message' go with 'reply'");
  }
  TRY(take_bool(j, "first_record_with_ok", s.first_record_with_ok));
  // The default takes the same path as a given name. With "h265" the host still falls back to
  // H.264 for a viewer that does not allow H.265, while "h265_only" ends that session.
  std::string codec = "h264";
  TRY(take_text(j, "codec", codec));
  if (codec == "h264") {
    s.codec = CodecPreference::H264;
  } else if (codec == "h265") {
    s.codec = CodecPreference::H265;
  } else if (codec == "h265_only") {
    s.codec = CodecPreference::H265Only;
  } else {
    return fail("unknown codec '" + codec + "' (h264, h265 or h265_only)");
  }
  if (auto it = j.find("description"); it != j.end()) {
    s.description = TRY(parse_description(*it, s.description, "description"));
  }
  if (auto it = j.find("actions"); it != j.end()) {
    if (!it->is_array()) return fail("'actions' must be an array");
    // Uses the finished description, wherever the two keys stand in the JSON.
    for (const auto& a : *it) s.actions.push_back(TRY(parse_action(a, s.description)));
  }
  if (auto it = j.find("audio"); it != j.end()) {
    TRY(only_keys(*it, {"reply", "code", "message", "close_after_packets"}, "desktop audio"));
    if (it->contains("reply")) s.audio.reply = TRY(parse_reply(*it, "desktop audio", {"ok", "refused"}));
    // The count is compared after a packet is sent, so 0 and 1 both close after the first.
    TRY(take_uint(*it, "close_after_packets", s.audio.close_after_packets));
  }
  return s;
}

}  // namespace corvanta::sim::desktop
