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
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vyx/layout/changed_values.hpp"
#include "vyx/protocol/engine_message.hpp"
#include "vyx/protocol/host_op.hpp"

namespace vyx {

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
  void set_values(uint32_t node, std::span<const ChangedValue> values);
  void set_value(uint32_t node, const ChangedValue& value) { changed_.set(node, value); }
  // What changed since the last take; valid until the next take.
  const ChangedValues& take_changed();

  void queue_layout_event(LayoutEvent event) { layout_events_.push_back(event); }
  std::vector<LayoutEvent> take_layout_events();

  // Animated values by id, and the node values each one drives.
  struct ValueTarget {
    uint32_t node = 0;
    uint8_t kind = 0;
    uint8_t slot = 0;
    uint16_t key = 0;
  };
  void drive(uint32_t value_id, ValueTarget target) { targets_[value_id].push_back(target); }
  // Stores the value and marks every value it drives as changed.
  void set_animated_value(uint32_t value_id, float value);
  std::optional<float> animated_value(uint32_t value_id) const;

  // A scroll container's offset (along one axis) or its pull distance, bound
  // to an animated value. The setters answer whether the node has the binding.
  enum class Axis : uint8_t { X, Y };
  void bind_scroll_value(uint32_t node, Axis axis, uint32_t value_id) { scroll_bindings_[node] = {axis, value_id}; }
  void bind_pull_value(uint32_t node, uint32_t value_id) { pull_bindings_[node] = value_id; }
  bool set_scroll_value(uint32_t node, float x, float y);
  bool set_pull_value(uint32_t node, float distance);

  // Animations that start when a node's scroll ends; answers whether any did.
  void on_scroll_end(uint32_t node, List list, std::vector<AnimationStep> steps);
  bool notify_scroll_end(uint32_t node);

  void add_sticky_container(uint32_t node);
  const std::vector<uint32_t>& sticky_containers() const { return sticky_containers_; }

  // Native component props fed by animated values: per node, the prop names
  // in binding order (a prop's index is its place there), each bound to a
  // number or a colour value. The tree also remembers, per (node, prop index),
  // the value last delivered, so that an unchanged value is not sent again.
  enum class NativeValueKind : uint8_t { Number = 0, Color = 1 };
  using NativeValue = std::variant<double, uint32_t>;
  struct NativeBinding {
    uint32_t node = 0;
    uint32_t prop_index = 0;
    uint32_t value_id = 0;
    NativeValueKind kind = NativeValueKind::Number;
  };
  void bind_native_prop(uint32_t node, std::string name, uint32_t value_id,
                        NativeValueKind kind = NativeValueKind::Number);
  const std::vector<NativeBinding>& native_bindings() const { return native_bindings_; }
  const std::string* native_prop_name(uint32_t node, uint32_t prop_index) const;
  // The current value of a binding; none until its value has been set.
  std::optional<NativeValue> native_value(const NativeBinding& binding) const;
  bool native_value_delivered(uint32_t node, uint32_t prop_index, const NativeValue& value) const;
  void remember_native_value(uint32_t node, uint32_t prop_index, NativeValue value);
  void set_animated_color(uint32_t value_id, uint32_t color) { colors_[value_id] = color; }

 private:
  struct ScrollBinding {
    Axis axis;
    uint32_t value_id;
  };
  std::unordered_map<uint32_t, float> values_;
  std::unordered_map<uint32_t, std::vector<ValueTarget>> targets_;
  std::unordered_map<uint32_t, ScrollBinding> scroll_bindings_;
  std::unordered_map<uint32_t, uint32_t> pull_bindings_;
  std::unordered_map<uint32_t, std::vector<std::pair<List, std::vector<AnimationStep>>>> scroll_end_;
  std::vector<uint32_t> sticky_containers_;
  std::vector<NativeBinding> native_bindings_;
  std::unordered_map<uint32_t, std::vector<std::string>> native_prop_names_;
  std::unordered_map<uint64_t, NativeValue> delivered_native_;
  std::unordered_map<uint32_t, uint32_t> colors_;

  std::vector<HostOp> consumed_;
  uint64_t operations_seen_ = 0;
  std::array<std::deque<std::deque<AnimationStep>>, 3> pending_;
  // Filled while one is taken; the two swap at each take.
  ChangedValues changed_;
  ChangedValues taken_;
  std::vector<LayoutEvent> layout_events_;
};

}  // namespace vyx
