/*
 * Turns a key name into a KeyChord. The parser peels modifiers off the front one at a time, then
 * tries what remains as a named key, as space, as a function key and last as a single UTF-8
 * character. The first match wins, and a text that fits none of them comes back as an error
 * message.
 */
#include "vyx/engine/key_chord.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace vyx {

namespace {

std::string lower_chord_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, so the bytes of a multi-byte UTF-8 character pass through intact;
    // an accented capital therefore stays a capital.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr std::array<std::pair<std::string_view, KeyKind>, 18> kNamedKeys{{
    {"enter", KeyKind::Return},     {"return", KeyKind::Return},   {"escape", KeyKind::Escape},
    {"esc", KeyKind::Escape},       {"tab", KeyKind::Tab},         {"backspace", KeyKind::BackSpace},
    {"delete", KeyKind::Delete},    {"insert", KeyKind::Insert},   {"up", KeyKind::Up},
    {"down", KeyKind::Down},        {"left", KeyKind::Left},       {"right", KeyKind::Right},
    {"home", KeyKind::Home},        {"end", KeyKind::End},         {"pageup", KeyKind::PageUp},
    {"pagedown", KeyKind::PageDown}, {"del", KeyKind::Delete},     {"ins", KeyKind::Insert},
}};

// Decodes one UTF-8 character making up the whole text.
Expected<char32_t, std::string> single_character(std::string_view text) {
  // The text must not be empty, since byte(0) is read at once; parse_key_chord rejects an empty
  // remainder beforehand.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. For "é" (0xC3 0xA9) the loop
  // below joins 0x03 and 0x29 into 0xE9.
  std::size_t len = byte(0) < 0x80 ? 1 : (byte(0) >> 5) == 6 ? 2 : (byte(0) >> 4) == 14 ? 3
                                                                 : (byte(0) >> 3) == 30 ? 4 : 0;
  // One character must fill the whole text: "ab" has length 1 but size 2 and is refused.
  if (len == 0 || len != text.size()) return std::unexpected("unknown key \"" + std::string(text) + "\"");
  char32_t c = len == 1 ? byte(0) : len == 2 ? byte(0) & 0x1f : len == 3 ? byte(0) & 0x0f : byte(0) & 0x07;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::unexpected("invalid UTF-8 in key name");
    c = (c << 6) | (byte(i) & 0x3f);
  }
  return c;
}

}  // namespace

Expected<KeyChord, std::string> parse_key_chord(std::string_view name) {
  if (name.empty()) return std::unexpected("empty key name");
  KeyChord chord;
  std::string_view rest = name;
  // Modifiers: every part before the last '+' that is followed by a key. A
  // trailing "+" (as in "ctrl++") names the plus key itself.
  while (true) {
    // Searching from index 1 lets a leading '+' be the key: "ctrl++" splits at index 4, and the
    // remaining "+" has no further separator.
    std::size_t plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    std::string mod = lower_chord_text(rest.substr(0, plus));
    bool* flag = nullptr;
    if (mod == "ctrl" || mod == "control" || mod == "mod" || mod == "cmd") flag = &chord.control;
    else if (mod == "alt" || mod == "option") flag = &chord.alt;
    else if (mod == "shift") flag = &chord.shift;
    else if (mod == "super" || mod == "meta") flag = &chord.super;
    if (!flag) return std::unexpected("unknown modifier \"" + std::string(rest.substr(0, plus)) + "\"");
    // Aliases share a flag, so "ctrl+cmd+a" fails here just as "ctrl+ctrl+a" does.
    if (*flag) return std::unexpected("modifier \"" + mod + "\" given twice");
    *flag = true;
    rest.remove_prefix(plus + 1);
    if (rest.empty()) return std::unexpected("no key after the modifiers");
  }
  std::string key = lower_chord_text(rest);
  for (const auto& [text, kind] : kNamedKeys) {
    if (key == text) {
      chord.kind = kind;
      return chord;
    }
  }
  if (key == "space") {
    chord.character = U' ';
    return chord;
  }
  // A lone "f" is too short and stays a letter. "f25" enters but fails the range check, then falls
  // through to single_character, which refuses it as an unknown key.
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9') {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
    if (ec == std::errc() && end == key.data() + key.size() && n >= 1 && n <= 24) {
      chord.kind = KeyKind::Function;
      chord.function_number = static_cast<uint8_t>(n);
      return chord;
    }
  }
  auto c = single_character(key);
  if (!c) return std::unexpected(c.error());
  chord.character = *c;
  return chord;
}

}  // namespace vyx
