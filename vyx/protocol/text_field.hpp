#pragma once
// The props of a text-input view and the value protocol between the host's
// field and the engine. The host counts the user's text changes; it sends
// the whole text with that count, and a text the engine sets carries the
// latest count the engine has seen as its revision, so the host can drop a
// value that is older than what the user typed since.

#include <cstdint>
#include <optional>
#include <string>

#include "vyx/protocol/text.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx {

// When Enter submits and whether the field keeps the focus afterwards.
inline constexpr uint8_t kSubmitBehaviorUnset = 255;

struct TextFieldProps {
  std::string placeholder;
  std::optional<uint32_t> placeholder_color;
  std::optional<uint32_t> max_length;  // UTF-16 code units
  std::optional<uint32_t> selection_color;
  std::optional<uint32_t> caret_color;
  TextStyleRun text_style;  // family, size, weight, italic, line height, letter spacing
  uint32_t text_color = 0x000000ff;
  bool secure = false;
  bool autocorrect = true;
  bool multiline = false;
  bool editable = true;
  bool blur_on_submit = true;
  bool intercept_paste = false;
  bool autofocus = false;
  bool rtl = false;
  bool caret_hidden = false;
  bool scroll_enabled = true;
  bool report_scroll = false;
  uint8_t capitalization = 1;  // 0 none, 1 sentences, 2 words, 3 all characters
  uint8_t submit_behavior = kSubmitBehaviorUnset;
  uint8_t text_align = 0;      // 0 start, 1 left, 2 center, 3 right, 4 justify
  uint8_t keyboard_kind = 0;   // 0 to 7
  friend bool operator==(const TextFieldProps&, const TextFieldProps&) = default;
};

// The payload of onChangeText and onSubmitEditing: the field's whole text and
// the host's count of the user's changes.
struct TextChange {
  std::string text;
  uint32_t event_count = 0;
  friend bool operator==(const TextChange&, const TextChange&) = default;
};

Value text_change_value(const TextChange& change);
// Reads a text-change payload; a bare text counts as a change without a count.
std::optional<TextChange> read_text_change(const Value& value);

}  // namespace vyx
