#pragma once
// What the user does on a remote desktop surface, as plain values; their
// conversion into records; and the batches the transport queues, among them
// the release burst that lets go of everything held.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "desktop/core/input_record.hpp"

namespace corvanta::desktop {

// Positions are normalized to the picture (0..1 from the left or top edge);
// sequence numbers are the input capture's event sequence.
namespace input_event {
struct Pointer {
  float x = 0, y = 0;
  float dx = 0, dy = 0;  // movement since the last position sent
  friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct Button {
  uint8_t button = 0;  // 0 primary, 1 secondary, 2 middle
  uint8_t pressed = 0;
  uint32_t sequence = 0;
  float x = 0, y = 0;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Scroll {
  uint8_t phase = 0;
  uint32_t sequence = 0;
  float dx = 0, dy = 0;
  float x = 0, y = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Key {
  uint8_t pressed = 0;
  uint8_t extra = 0;
  uint16_t key_code = 0;
  uint16_t modifiers = 0;
  uint32_t sequence = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Gesture {
  uint8_t gesture_kind = 0;
  uint8_t phase = 0;
  uint32_t sequence = 0;
  float value = 0, second_value = 0;
  float x = 0, y = 0;
  friend bool operator==(const Gesture&, const Gesture&) = default;
};
}  // namespace input_event

// The alternative index is the event's kind byte (0 pointer .. 5 gesture).
using ViewerInputEvent = std::variant<input_event::Pointer, input_event::Button, input_event::Scroll, input_event::Key,
                                      input_event::Text, input_event::Gesture>;

struct InputBatch {
  std::vector<ViewerInputEvent> events;
  size_t index = 0;  // the next event to send
};

// The record of an event for the stream (display id, stream id); checks
// nothing: the encoder decides whether it can be sent.
InputRecord convert_input_event(const ViewerInputEvent& event, uint32_t id1, uint32_t id2);

// Whether the events from the batch's index on only let go of things.
bool check_release_batch(const InputBatch& batch);

// Releases for every listed gesture, the open scroll, buttons and keys, numbered
// from `first_sequence`; none when something cannot be released.
std::optional<InputBatch> encode_input_burst(std::span<const uint16_t> keys, std::span<const uint8_t> buttons,
                                             std::span<const uint8_t> gestures, float x, float y, bool scroll_open,
                                             uint32_t first_sequence);

// At most 16 events carrying at most 1 MiB of text.
std::optional<InputBatch> make_input_batch(std::vector<ViewerInputEvent> events);

std::span<const ViewerInputEvent> remaining_events(const InputBatch& batch);

}  // namespace corvanta::desktop
