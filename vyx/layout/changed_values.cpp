/*
 * Collects values per node in a dense array of groups, found through a hash index with linear
 * probing. set finds or opens the node's group and then replaces or appends the value; of follows
 * the same probe path to read it back. An index slot counts as used only if it carries the current
 * generation, which is how clear empties the index without touching it.
 */
#include "vyx/layout/changed_values.hpp"

#include <algorithm>

namespace vyx {

std::size_t ChangedValues::probe_start(uint32_t node) const {
  // The mask acts as a modulo because the index length is a power of two, 64 at first and then
  // doubled.
  return (static_cast<std::size_t>(node) * 0x9E3779B1u) & (index_.size() - 1);
}

void ChangedValues::grow_index() {
  std::vector<IndexSlot> bigger(std::max<std::size_t>(64, index_.size() * 2));
  index_.swap(bigger);
  for (std::size_t g = 0; g < size_; ++g) {
    std::size_t at = probe_start(groups_[g].node);
    while (index_[at].generation == generation_) at = (at + 1) & (index_.size() - 1);
    index_[at] = {groups_[g].node, static_cast<uint32_t>(g), generation_};
  }
}

void ChangedValues::set(uint32_t node, const ChangedValue& value) {
  // Kept at most half full, so probing stays short.
  if ((size_ + 1) * 2 > index_.size()) grow_index();
  std::size_t at = probe_start(node);
  while (index_[at].generation == generation_ && index_[at].node != node) at = (at + 1) & (index_.size() - 1);
  IndexSlot& slot = index_[at];
  if (slot.generation != generation_) {
    // Groups beyond size_ are left over from before a clear, and reusing them keeps their vectors'
    // capacity.
    if (size_ == groups_.size()) groups_.emplace_back();
    Group& fresh = groups_[size_];
    fresh.node = node;
    fresh.values.clear();
    slot = {node, static_cast<uint32_t>(size_), generation_};
    ++size_;
  }
  std::vector<ChangedValue>& values = groups_[slot.group].values;
  auto same = std::find_if(values.begin(), values.end(), [&](const ChangedValue& e) {
    return e.kind == value.kind && e.slot == value.slot && e.key == value.key;
  });
  if (same != values.end()) {
    *same = value;
  } else {
    values.push_back(value);
  }
}

void ChangedValues::clear() {
  size_ = 0;
  // A new generation frees every slot at once; wrapping around would make
  // stale slots look current, so the index is wiped then.
  if (++generation_ == 0) {
    std::fill(index_.begin(), index_.end(), IndexSlot{});
    generation_ = 1;
  }
}

std::span<const ChangedValue> ChangedValues::of(uint32_t node) const {
  // With no index the probe mask would wrap around and the lookup would read out of bounds.
  if (index_.empty()) return {};
  std::size_t at = probe_start(node);
  while (index_[at].generation == generation_) {
    if (index_[at].node == node) return groups_[index_[at].group].values;
    at = (at + 1) & (index_.size() - 1);
  }
  return {};
}

}  // namespace vyx
