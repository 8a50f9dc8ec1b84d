/*
 * Translates scan code events into key strokes for the host and tracks what is down, so that each
 * press sent can be released again. map_key_event splits events into modifiers and ordinary keys,
 * and both update the caller's HeldKeys. There, `modifiers` holds the modifier keys that are down,
 * `modifier_codes` the code sent for each, and `codes` each code sent, marked 0 for an ordinary
 * key and 1 for a modifier. A press that is withheld leaves no entry in `codes`, which is how its
 * later release is recognised and dropped.
 */
#include "desktop/core/held_keys.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/core/input_record.hpp"

namespace corvanta::desktop {
namespace {

constexpr uint16_t kCapsLockScanCode = 0x3A;
constexpr uint16_t kEscapeScanCode = 0x01;

struct ModifierKey {
  uint16_t code;
  uint16_t bit;
};

// Per kind: {code, bit} without and with Control and Command swapped.
constexpr ModifierKey kModifierKeys[8][2] = {
    {{0x38, kModifierShift}, {0x38, kModifierShift}},      {{0x3C, kModifierShift}, {0x3C, kModifierShift}},
    {{0x3B, kModifierControl}, {0x37, kModifierCommand}},  {{0x3E, kModifierControl}, {0x36, kModifierCommand}},
    {{0x3A, kModifierOption}, {0x3A, kModifierOption}},    {{0x3D, kModifierOption}, {0x3D, kModifierOption}},
    {{0x37, kModifierCommand}, {0x3B, kModifierControl}},  {{0x36, kModifierCommand}, {0x3E, kModifierControl}},
};

// Indexes the table by the kind's numeric value, so the rows must follow the order of
// ModifierKind; `swap` selects column 0 or 1.
ModifierKey modifier_key(ModifierKind kind, bool swap) { return kModifierKeys[static_cast<uint8_t>(kind)][swap]; }

// The extended flag tells left from right for Control and Alt. An extended 0x2A is not a Shift,
// and the Windows keys count only when extended.
std::optional<ModifierKind> classify(uint16_t scan_code, bool extended) {
  switch (scan_code) {
    case 0x2A: return extended ? std::nullopt : std::optional(ModifierKind::LeftShift);
    case 0x36: return ModifierKind::RightShift;
    case 0x1D: return extended ? ModifierKind::RightCtrl : ModifierKind::LeftCtrl;
    case 0x38: return extended ? ModifierKind::RightAlt : ModifierKind::LeftAlt;
    case 0x5B: return extended ? std::optional(ModifierKind::LeftWindows) : std::nullopt;
    case 0x5C: return extended ? std::optional(ModifierKind::RightWindows) : std::nullopt;
    default: return std::nullopt;
  }
}

// Tests the mapped bit, not the key: with the swap on, a held Control key counts as Command.
bool command_held(const HeldKeys& held, bool swap) {
  return std::ranges::any_of(held.modifiers,
                             [&](ModifierKind kind) { return modifier_key(kind, swap).bit == kModifierCommand; });
}

uint16_t sent_bits(const HeldKeys& held, const KeyOptions& options) {
  uint16_t bits = 0;
  for (ModifierKind kind : held.modifiers) bits |= modifier_key(kind, options.swap_control_command).bit;
  if (!options.keep_command) bits &= kModifierShift | kModifierControl | kModifierOption;
  // Added after the mask, so Caps Lock is reported even when Command is stripped.
  return bits | static_cast<uint16_t>(options.caps_lock * kModifierCapsLock);
}

std::vector<KeyStroke> ordinary_key(HeldKeys& held, const KeyOptions& options, uint16_t scan_code, bool extended,
                                    bool release, bool physical) {
  auto code = protocol_key_code(scan_code, extended);
  if (!code) return {};
  if (!release) {
    // The press is not sent; the lock state travels in the bits of other strokes instead.
    if (scan_code == kCapsLockScanCode && !extended) return {};
    // Without Command on the host, a shortcut made with it must not type.
    if (!options.keep_command && command_held(held, options.swap_control_command)) return {};
    // A repeated press comes through here again and is sent again, unlike a repeated modifier.
    held.codes[*code] = 0;
    return {KeyStroke{*code, sent_bits(held, options), 1, static_cast<uint8_t>(physical)}};
  }
  auto found = held.codes.find(*code);
  // Nothing to release if the press was withheld, or if releasing Command has already let the key
  // go.
  if (found == held.codes.end() || found->second != 0) return {};
  held.codes.erase(found);
  return {KeyStroke{*code, sent_bits(held, options), 0, 0}};
}

std::vector<KeyStroke> modifier_key_event(HeldKeys& held, const KeyOptions& options, ModifierKind kind,
                                          bool release) {
  ModifierKey key = modifier_key(kind, options.swap_control_command);
  if (!release) {
    if (!held.modifiers.insert(kind).second) return {};  // key repeat
    // Computed after the insert, so the press carries its own bit.
    uint16_t bits = sent_bits(held, options);
    if (!(bits & key.bit)) return {};  // stays held, but the host never sees it
    held.modifier_codes[kind] = key.code;
    held.codes[key.code] = 1;
    return {KeyStroke{key.code, bits, 1, 0}};
  }
  // Must be read before the erase; otherwise the moment the last Command key goes up could not be
  // seen.
  bool had_command = command_held(held, options.swap_control_command);
  if (held.modifiers.erase(kind) == 0) return {};
  uint16_t bits = sent_bits(held, options);
  std::vector<KeyStroke> strokes;
  if (had_command && !command_held(held, options.swap_control_command)) {
    // Ordinary keys go up before Command does, so their strokes still carry its bit when the host
    // knows it. With Shift also held they carry Shift and Command, and the Command release that
    // follows carries Shift alone.
    strokes = release_ordinary_keys(held, options.keep_command ? bits | kModifierCommand : bits);
  }
  // Uses the code recorded at the press, so a swap setting changed in between still releases the
  // key the host saw go down.
  if (auto sent = held.modifier_codes.find(kind); sent != held.modifier_codes.end()) {
    held.codes.erase(sent->second);
    strokes.push_back(KeyStroke{sent->second, bits, 0, 0});
    held.modifier_codes.erase(sent);
  }
  return strokes;
}

}  // namespace

std::vector<KeyStroke> map_key_event(HeldKeys& held, const KeyOptions& options, uint16_t scan_code, bool extended,
                                     bool release, bool physical) {
  if (auto kind = classify(scan_code, extended)) return modifier_key_event(held, options, *kind, release);
  return ordinary_key(held, options, scan_code, extended, release, physical);
}

std::vector<KeyStroke> release_ordinary_keys(HeldKeys& held, uint16_t modifiers) {
  std::vector<KeyStroke> strokes;
  for (auto it = held.codes.begin(); it != held.codes.end();) {
    // Modifiers stay down; their release is left to the caller.
    if (it->second != 0) {
      ++it;
      continue;
    }
    strokes.push_back(KeyStroke{it->first, modifiers, 0, 0});
    it = held.codes.erase(it);
  }
  return strokes;
}

// Releases ordinary keys first, with the bits of all sent modifiers, then the modifiers in
// ascending code order.
std::vector<KeyStroke> release_all_keys(HeldKeys& held, bool swap_control_command) {
  std::vector<std::pair<uint16_t, uint16_t>> pressed;  // (code, bit) of each modifier sent
  uint16_t all_bits = 0;
  for (const auto& [kind, code] : held.modifier_codes) {
    ModifierKey key = modifier_key(kind, swap_control_command);
    pressed.emplace_back(key.code, key.bit);
    all_bits |= key.bit;
  }
  std::ranges::sort(pressed);
  std::vector<KeyStroke> strokes = release_ordinary_keys(held, all_bits);
  for (size_t i = 0; i < pressed.size(); ++i) {
    uint16_t after = 0;
    // Each release carries only the modifiers still down after it. With left Shift (0x38) and left
    // Control (0x3B), Shift goes up with the Control bit and Control then with 0.
    for (size_t j = i + 1; j < pressed.size(); ++j) after |= pressed[j].second;
    strokes.push_back(KeyStroke{pressed[i].first, after, 0, 0});
  }
  // Also forgets modifiers that were held but never sent. Releases that arrive later find no entry
  // and produce nothing.
  held = HeldKeys{};
  return strokes;
}

// Control, Alt and Shift from either side plus Escape. It looks at the keys held, not the bits
// sent, so the swap setting does not change the combination.
bool is_release_combination(const HeldKeys& held, uint16_t scan_code, bool extended) {
  if (scan_code != kEscapeScanCode || extended) return false;
  auto any = [&](ModifierKind a, ModifierKind b) { return held.modifiers.contains(a) || held.modifiers.contains(b); };
  return any(ModifierKind::LeftCtrl, ModifierKind::RightCtrl) && any(ModifierKind::LeftAlt, ModifierKind::RightAlt) &&
         any(ModifierKind::LeftShift, ModifierKind::RightShift);
}

}  // namespace corvanta::desktop
