#pragma once
// The animated values that changed in one frame, grouped by node in the
// order the nodes first changed. A layout pass refills it every frame: its
// groups and its node index keep their memory, so a frame that changes a
// value of every row of a long list allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace vyx {

// The value of one changed entry: a number, or a raw 32-bit value that must
// arrive exactly (colours).
using ChangedValueRef = std::variant<float, uint32_t>;

struct ChangedValue {
  uint8_t kind = 0;  // 0 opacity, 1..3 raw values, 4 transform slot, 5 custom
  uint8_t slot = 0;
  uint16_t key = 0;
  ChangedValueRef value = 0.0f;
  friend bool operator==(const ChangedValue&, const ChangedValue&) = default;
};

class ChangedValues {
 public:
  struct Group {
    uint32_t node = 0;
    std::vector<ChangedValue> values;
  };

  // A later value of the same entry (kind, slot, key) of a node replaces the
  // earlier one.
  void set(uint32_t node, const ChangedValue& value);
  // Empties it, keeping the memory.
  void clear();
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const Group* begin() const { return groups_.data(); }
  const Group* end() const { return groups_.data() + size_; }
  // The values of a node; empty when it has none.
  std::span<const ChangedValue> of(uint32_t node) const;

 private:
  struct IndexSlot {
    uint32_t node = 0;
    uint32_t group = 0;
    uint32_t generation = 0;  // a slot of an older generation is free
  };
  std::size_t probe_start(uint32_t node) const;
  void grow_index();

  std::vector<Group> groups_;  // the first size_ are in use
  std::size_t size_ = 0;
  std::vector<IndexSlot> index_;  // open addressing, a power of two long
  uint32_t generation_ = 1;
};

}  // namespace vyx
