#pragma once
// Keyboard scrolling: arrows, Page Up/Down, Home, End and Space scroll the
// container that has the focus or lies under the pointer.

#include <cstdint>
#include <optional>
#include <utility>

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

enum class KeyScrollUnit : uint8_t { Pixels, Page, ToStart, ToEnd };

struct KeyScroll {
  KeyScrollUnit unit = KeyScrollUnit::Pixels;
  float amount = 0;
  bool horizontal = false;
};

// The scroll a key asks for; nothing for other keys or with Control, Alt or
// Super held (Shift is allowed).
std::optional<KeyScroll> scroll_key(unsigned keyval, unsigned modifiers);
// One unit along the key's axis in its direction.
std::pair<float, float> key_probe_delta(const KeyScroll& key);
// The offset a key scroll goes to from `current`, within [lo, hi].
float key_scroll_target(const KeyScroll& key, float current, float viewport, float lo, float hi);

// From `start` outward, the container that a key with the probe delta
// scrolls: the first that can move on the key's axis, else the first that
// can move at all.
VyxView* key_scroll_container(VyxView* start, bool horizontal, float dx, float dy);

// The window key handler; true stops the key.
bool handle_scroll_key(Surface& surface, unsigned keyval, unsigned modifiers);

}  // namespace vyx::host
