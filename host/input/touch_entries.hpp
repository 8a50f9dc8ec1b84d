#pragma once
// The entry list of the Touch view event, built from the surface's touch
// records and the record of the touch that changed.

#include <cstdint>
#include <span>
#include <vector>

#include "host/view/view_registry.hpp"

namespace vyx::host {

struct TouchRecord {
  ViewPtr target;
  std::vector<uint32_t> ids;
  float x = 0;  // root view coordinates
  float y = 0;
  uint32_t identifier = 0;
  bool active = false;
};

struct TouchEntry {
  std::vector<uint32_t> ids;  // only on the changed entry, and only in phase 0
  float page_x = 0;
  float page_y = 0;
  float location_x = 0;  // in the target's coordinates
  float location_y = 0;
  uint32_t identifier = 0;
  uint32_t target = 0;
  bool changed = false;
  friend bool operator==(const TouchEntry&, const TouchEntry&) = default;
};

// The active records in order, then the changed record when it is active.
std::vector<TouchEntry> touch_entries(std::span<const TouchRecord> records, const TouchRecord& changed,
                                      VyxView* root, uint32_t phase);

}  // namespace vyx::host
