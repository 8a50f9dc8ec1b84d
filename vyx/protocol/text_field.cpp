/*
 * Converts a text change to a framework value and back, rejecting a payload without a text or with
 * an unusable count.
 */
#include "vyx/protocol/text_field.hpp"

#include <cmath>

namespace vyx {

Value text_change_value(const TextChange& change) {
  return Value(ValueObject{{"text", Value(change.text)},
                           {"eventCount", Value(static_cast<double>(change.event_count))}});
}

std::optional<TextChange> read_text_change(const Value& value) {
  if (const std::string* bare = value.as_text()) return TextChange{*bare, 0};
  const Value* text = value.field("text");
  if (!text || !text->as_text()) return std::nullopt;
  TextChange change{*text->as_text(), 0};
  if (const Value* count = value.field("eventCount")) {
    std::optional<double> n = count->as_number();
    // The range is checked before the cast, which is undefined for a double that does not fit. A
    // missing count stays 0.
    if (!n || !std::isfinite(*n) || *n < 0 || *n > 4294967295.0 || *n != std::floor(*n)) return std::nullopt;
    change.event_count = static_cast<uint32_t>(*n);
  }
  return change;
}

}  // namespace vyx
