/*
 * Turns user input values into records and builds the batches that carry them. A release burst is
 * assembled from the held keys, buttons, gestures and scroll, then passed through the same check
 * that judges release batches in general. Both that check and its callers' view of a batch start
 * at the batch index, so events before it no longer count. Ordinary batches are limited only by
 * event count and text size.
 */
#include "desktop/core/viewer_input.hpp"

#include <set>
#include <utility>

namespace corvanta::desktop {
namespace {

constexpr size_t kMaxReleaseEvents = 65547;
constexpr size_t kMaxBatchEvents = 16;
constexpr size_t kMaxBatchText = 1048576;

// NaN fails both comparisons and so is refused.
bool unit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

// The visitor needs an overload for each alternative of the variant, or it does not compile.
// Records are filled by position and their field order differs from the events', so a swap of two
// numeric fields could go unnoticed. Keys and text carry no stream ids.
InputRecord convert_input_event(const ViewerInputEvent& event, uint32_t id1, uint32_t id2) {
  struct Convert {
    uint32_t id1, id2;
    InputRecord operator()(const input_event::Pointer& e) const {
      return input_record::Pointer{id1, id2, e.x, e.y, e.dx, e.dy};
    }
    InputRecord operator()(const input_event::Button& e) const {
      return input_record::Button{e.sequence, id1, id2, e.button, e.pressed, e.x, e.y};
    }
    InputRecord operator()(const input_event::Scroll& e) const {
      return input_record::Scroll{e.sequence, id1, id2, e.phase, e.dx, e.dy, e.x, e.y};
    }
    InputRecord operator()(const input_event::Key& e) const {
      return input_record::Key{e.sequence, e.key_code, e.pressed, e.modifiers, e.extra};
    }
    InputRecord operator()(const input_event::Text& e) const { return input_record::Text{e.text}; }
    InputRecord operator()(const input_event::Gesture& e) const {
      return input_record::Gesture{e.sequence, id1, id2, e.gesture_kind, e.phase, e.value, e.second_value, e.x, e.y};
    }
  };
  return std::visit(Convert{id1, id2}, event);
}

std::span<const ViewerInputEvent> remaining_events(const InputBatch& batch) {
  // Also covers an index past the end, for which subspan would be undefined. The returned span
  // views the batch's own vector and must not outlive it or a change to it.
  if (batch.index >= batch.events.size()) return {};
  return std::span(batch.events).subspan(batch.index);
}

// An empty remainder passes. Repeated buttons or keys are accepted, whereas a second scroll end or
// a second end of the same gesture kind is refused.
bool check_release_batch(const InputBatch& batch) {
  auto events = remaining_events(batch);
  if (events.size() > kMaxReleaseEvents) return false;
  bool scroll_seen = false;
  std::set<uint8_t> gesture_kinds;
  for (const ViewerInputEvent& event : events) {
    if (const auto* button = std::get_if<input_event::Button>(&event)) {
      if (button->pressed != 0 || button->button > pointer_button::kLastButton || !unit(button->x) ||
          !unit(button->y)) {
        return false;
      }
    } else if (const auto* scroll = std::get_if<input_event::Scroll>(&event)) {
      if (!input_phase::ends(scroll->phase) || scroll->dx != 0 || scroll->dy != 0 || !unit(scroll->x) ||
          !unit(scroll->y)) {
        return false;
      }
      // exchange returns the old flag: false for the first scroll, true for the next.
      if (std::exchange(scroll_seen, true)) return false;
    } else if (const auto* key = std::get_if<input_event::Key>(&event)) {
      if (key->pressed != 0 || key->modifiers != 0 || key->extra != 0) return false;
    } else if (const auto* gesture = std::get_if<input_event::Gesture>(&event)) {
      if (!input_phase::ends(gesture->phase) || !gesture_kind::is_begun_kind(gesture->gesture_kind) ||
          gesture->value != 0 || gesture->second_value != 0 || !unit(gesture->x) || !unit(gesture->y)) {
        return false;
      }
      if (!gesture_kinds.insert(gesture->gesture_kind).second) return false;
    } else {
      return false;  // pointer moves and text never release anything
    }
  }
  return true;
}

std::optional<InputBatch> encode_input_burst(std::span<const uint16_t> keys, std::span<const uint8_t> buttons,
                                             std::span<const uint8_t> gestures, float x, float y, bool scroll_open,
                                             uint32_t first_sequence) {
  // The sets drop duplicates and sort, so keys {12, 0, 12} are released as 0, then 12.
  std::set<uint8_t> gesture_kinds(gestures.begin(), gestures.end());
  std::set<uint8_t> button_set(buttons.begin(), buttons.end());
  std::set<uint16_t> key_codes(keys.begin(), keys.end());
  // Looks at the smallest and largest kind only; the check at the end tests each one.
  if (!gesture_kinds.empty() && (!gesture_kind::is_begun_kind(*gesture_kinds.begin()) ||
                                 !gesture_kind::is_begun_kind(*gesture_kinds.rbegin()))) {
    return std::nullopt;
  }
  if (!button_set.empty() && *button_set.rbegin() > pointer_button::kLastButton) return std::nullopt;

  InputBatch batch;
  batch.events.reserve(gesture_kinds.size() + (scroll_open ? 1 : 0) + button_set.size() + key_codes.size());
  uint32_t sequence = first_sequence;
  for (uint8_t kind : gesture_kinds) {
    batch.events.push_back(input_event::Gesture{kind, input_phase::Cancel, sequence++, 0, 0, x, y});
  }
  if (scroll_open) batch.events.push_back(input_event::Scroll{input_phase::Cancel, sequence++, 0, 0, x, y});
  for (uint8_t button : button_set) batch.events.push_back(input_event::Button{button, 0, sequence++, x, y});
  for (uint16_t code : key_codes) batch.events.push_back(input_event::Key{0, 0, code, 0, sequence++});
  // Catches a position outside 0..1, but only if a gesture, scroll or button carries it; a burst
  // of keys alone ignores x and y.
  if (!check_release_batch(batch)) return std::nullopt;
  return batch;
}

std::optional<InputBatch> make_input_batch(std::vector<ViewerInputEvent> events) {
  if (events.size() > kMaxBatchEvents) return std::nullopt;
  size_t text_bytes = 0;
  for (const ViewerInputEvent& event : events) {
    if (const auto* text = std::get_if<input_event::Text>(&event)) {
      // The limit is on the sum over all text events, and exactly 1048576 bytes still pass.
      text_bytes += text->text.size();
      if (text_bytes > kMaxBatchText) return std::nullopt;
    }
  }
  return InputBatch{std::move(events), 0};
}

}  // namespace corvanta::desktop
