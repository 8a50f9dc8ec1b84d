#pragma once
// The plain rules of keyboard focus order, apart from the reactive runtime:
// merging an order report into the registry, which items a move may land
// on, where a move lands, and how far a scroll area scrolls to show an item.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvanta::app::focus_order {

enum class FocusMarker : uint8_t { Item = 0, GroupStart = 1, GroupEnd = 2 };

inline constexpr uint8_t kForward = 0;
inline constexpr uint8_t kBackward = 1;

// The new order of `count` entries after a report: the reported positions
// first, in the reported order, each at most once (positions past the end
// skipped); then every entry the report left out, in its previous order.
std::vector<std::size_t> merged_order(std::size_t count, const std::vector<std::size_t>& reported);

// What a move needs to know of one registry entry.
struct OrderSlot {
  FocusMarker marker = FocusMarker::Item;
  bool mounted = false;
  bool has_item = false;
};

struct Candidate {
  std::size_t entry = 0;  // the position in the registry
  bool in_group = false;  // between a scroll group's start and end markers
};

// The mounted entries that carry an item, in order, with their group
// membership: a GroupStart opens a group and the next GroupEnd closes it (no
// nesting); an unmounted end marker leaves the group open to the end.
std::vector<Candidate> focus_candidates(const std::vector<OrderSlot>& slots);

// The position a move lands on among `count` candidates: one step in the
// direction, wrapping; without a current position the first (forward) or
// the last (backward). None when there is no candidate.
std::optional<std::size_t> focus_order(std::size_t count, std::optional<std::size_t> current, uint8_t direction);

// The vertical offset to scroll a container to so that an item `rel` px
// below the container's top and `height` px high shows with a 12 px margin;
// none when it shows already. `viewport` is the visible height.
std::optional<float> scroll_target(float offset, float viewport, float rel, float height);

}  // namespace corvanta::app::focus_order
