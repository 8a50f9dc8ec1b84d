/*
 * Moves screen ids between two stacks: go_back shifts the top one to forward, and sync rebuilds
 * back from the children that forward does not hold.
 */
#include "vyx/navigation/nav_history.hpp"

#include <algorithm>
#include <utility>

namespace vyx {

std::optional<uint32_t> NavHistory::go_back() {
  if (back.size() < 2) return std::nullopt;
  uint32_t top = back.back();
  back.pop_back();
  forward.push_back(top);
  return top;
}

std::vector<uint32_t> NavHistory::sync(std::span<const uint32_t> children) {
  // Ids that left are forgotten before the loop reads forward, so one inserted again later returns
  // to the back stack.
  std::erase_if(forward, [&](uint32_t id) { return std::ranges::find(children, id) == children.end(); });
  std::vector<uint32_t> next;
  next.reserve(children.size());
  for (uint32_t id : children) {
    if (std::ranges::find(forward, id) == forward.end()) next.push_back(id);
  }
  return std::exchange(back, std::move(next));
}

}  // namespace vyx
