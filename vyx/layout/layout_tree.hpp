#pragma once
// The per-surface layout and animation tree the host keeps beside its
// widgets. It sees every host operation before the host applies it, holds
// the values its animations compute for the current moment, and the layout
// events the engine should hear about. Animations are scripted: the owner
// (or a test) queues value steps and advances them frame by frame.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vyx/protocol/engine_message.hpp"
#include "vyx/protocol/host_op.hpp"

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

// One step of a scripted animation: the values of a node at one frame.
struct AnimationStep {
  uint32_t node = 0;
  std::vector<ChangedValue> values;
};

class LayoutTree {
 public:
  using Clock = std::chrono::steady_clock;

  // Every operation passes here first; the tree keeps the ones it consumes.
  void apply(const HostOp& op);
  const std::vector<HostOp>& consumed() const { return consumed_; }
  uint64_t operations_seen() const { return operations_seen_; }

  // The three lists of pending animations: layout, value and transition
  // animations. Each step is one frame.
  enum class List : uint8_t { Layout = 0, Value = 1, Transition = 2 };
  void queue_animation(List list, std::vector<AnimationStep> steps);
  bool has_pending_animations() const;
  // Runs one frame of every pending animation: its values become changed.
  void advance(Clock::time_point now);

  // Values changed since the last take, per node.
  void set_values(uint32_t node, std::vector<ChangedValue> values);
  std::unordered_map<uint32_t, std::vector<ChangedValue>> take_changed();

  void queue_layout_event(LayoutEvent event) { layout_events_.push_back(event); }
  std::vector<LayoutEvent> take_layout_events();

 private:
  std::vector<HostOp> consumed_;
  uint64_t operations_seen_ = 0;
  std::array<std::deque<std::deque<AnimationStep>>, 3> pending_;
  std::unordered_map<uint32_t, std::vector<ChangedValue>> changed_;
  std::vector<LayoutEvent> layout_events_;
};

}  // namespace vyx
