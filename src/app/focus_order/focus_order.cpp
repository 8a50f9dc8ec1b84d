/*
 * Works out keyboard focus over plain positions and flags, keeping no state between calls.
 * merged_order settles the sequence, focus_candidates narrows a list of slots to the entries a
 * move may land on, and focus_order steps among that many candidates. Its result is a position
 * among the candidates, so the candidate's entry field is what leads back to the slot.
 * scroll_target stands apart and deals in pixels.
 */
#include "src/app/focus_order/focus_order.hpp"

#include <algorithm>

namespace corvanta::app::focus_order {

namespace {
constexpr float kScrollMargin = 12;
}  // namespace

std::vector<std::size_t> merged_order(std::size_t count, const std::vector<std::size_t>& reported) {
  std::vector<bool> taken(count, false);
  std::vector<std::size_t> order;
  order.reserve(count);
  for (std::size_t position : reported) {
    // The range test comes first because taken has only count elements. With count 3, {1, 1, 7, 0}
    // yields 1, 0, and the loop below adds 2.
    if (position >= count || taken[position]) continue;
    taken[position] = true;
    order.push_back(position);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!taken[i]) order.push_back(i);
  }
  return order;
}

std::vector<Candidate> focus_candidates(const std::vector<OrderSlot>& slots) {
  std::vector<Candidate> out;
  bool in_group = false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const OrderSlot& slot = slots[i];
    // Skipped before the marker is read, so an unmounted start opens no group.
    if (!slot.mounted) continue;
    switch (slot.marker) {
      case FocusMarker::GroupStart:
        in_group = true;
        break;
      case FocusMarker::GroupEnd:
        in_group = false;
        break;
      case FocusMarker::Item:
        if (slot.has_item) out.push_back(Candidate{i, in_group});
        break;
    }
  }
  return out;
}

std::optional<std::size_t> focus_order(std::size_t count, std::optional<std::size_t> current, uint8_t direction) {
  if (count == 0) return std::nullopt;
  bool forward = direction == kForward;
  if (!current) return forward ? 0 : count - 1;
  if (forward) return *current + 1 >= count ? 0 : *current + 1;
  return *current == 0 ? count - 1 : *current - 1;
}

std::optional<float> scroll_target(float offset, float viewport, float rel, float height) {
  // In a 100 px viewport a 90 px item at 13 aligns to the top, giving 1; at exactly 12 it falls
  // through to the bottom rule, giving 12 + 90 - 88 = 14.
  if (rel < kScrollMargin || (rel > kScrollMargin && height + 2 * kScrollMargin > viewport)) {
    return std::max(0.0f, offset + rel - kScrollMargin);
  }
  if (rel + height > viewport - kScrollMargin) return offset + rel + height - (viewport - kScrollMargin);
  return std::nullopt;
}

}  // namespace corvanta::app::focus_order
