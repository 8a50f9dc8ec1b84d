/*
 * Collects the node values that change between two takes. Queued animation steps reach changed_
 * one frame at a time through advance, while scroll offsets and pull distances go through
 * set_animated_value to the nodes that value drives. take_changed then hands the batch out and
 * starts a new one. Values bound to native props are looked up on request, with a record of what
 * was last delivered.
 */
#include "vyx/layout/layout_tree.hpp"

#include <utility>

namespace vyx {

void LayoutTree::apply(const HostOp& op) {
  ++operations_seen_;
  if (const auto* sticky = std::get_if<op::SetStickyHeaders>(&op)) {
    if (sticky->headers.empty()) {
      std::erase(sticky_containers_, sticky->id);
    } else {
      add_sticky_container(sticky->id);
    }
  }
  if (std::holds_alternative<op::LayoutTreeOnly25>(op) || std::holds_alternative<op::LayoutTreeOnly30>(op)) {
    consumed_.push_back(op);
  }
}

// An empty sequence is dropped because advance takes the front of each queue without checking.
// Sequences in one list run side by side, not one after another.
void LayoutTree::queue_animation(List list, std::vector<AnimationStep> steps) {
  if (steps.empty()) return;
  pending_[static_cast<std::size_t>(list)].emplace_back(std::make_move_iterator(steps.begin()),
                                                       std::make_move_iterator(steps.end()));
}

bool LayoutTree::has_pending_animations() const {
  for (const auto& list : pending_) {
    if (!list.empty()) return true;
  }
  return false;
}

void LayoutTree::advance(Clock::time_point) {
  for (auto& list : pending_) {
    for (auto it = list.begin(); it != list.end();) {
      // Moved out first, since pop_front destroys the step.
      AnimationStep step = std::move(it->front());
      it->pop_front();
      set_values(step.node, step.values);
      // erase already returns the next sequence, so the loop header must not advance the iterator.
      it = it->empty() ? list.erase(it) : it + 1;
    }
  }
}

void LayoutTree::set_values(uint32_t node, std::span<const ChangedValue> values) {
  for (const ChangedValue& value : values) changed_.set(node, value);
}

const ChangedValues& LayoutTree::take_changed() {
  // The batch moves to taken_ and the previous one is cleared for refilling, so a reference from
  // an earlier take now shows the new batch.
  std::swap(changed_, taken_);
  changed_.clear();
  return taken_;
}

std::vector<LayoutEvent> LayoutTree::take_layout_events() { return std::exchange(layout_events_, {}); }

void LayoutTree::set_animated_value(uint32_t value_id, float value) {
  // Stored even when nothing is driven, so animated_value can find it. A target added later gets
  // nothing until the next set.
  values_[value_id] = value;
  auto it = targets_.find(value_id);
  if (it == targets_.end()) return;
  for (const ValueTarget& t : it->second) set_value(t.node, ChangedValue{t.kind, t.slot, t.key, value});
}

std::optional<float> LayoutTree::animated_value(uint32_t value_id) const {
  auto it = values_.find(value_id);
  return it == values_.end() ? std::nullopt : std::optional<float>(it->second);
}

bool LayoutTree::set_scroll_value(uint32_t node, float x, float y) {
  auto it = scroll_bindings_.find(node);
  if (it == scroll_bindings_.end()) return false;
  set_animated_value(it->second.value_id, it->second.axis == Axis::X ? x : y);
  return true;
}

bool LayoutTree::set_pull_value(uint32_t node, float distance) {
  auto it = pull_bindings_.find(node);
  if (it == pull_bindings_.end()) return false;
  set_animated_value(it->second, distance);
  return true;
}

void LayoutTree::on_scroll_end(uint32_t node, List list, std::vector<AnimationStep> steps) {
  scroll_end_[node].emplace_back(list, std::move(steps));
}

bool LayoutTree::notify_scroll_end(uint32_t node) {
  auto it = scroll_end_.find(node);
  if (it == scroll_end_.end()) return false;
  bool started = false;
  for (auto& [list, steps] : it->second) {
    started = started || !steps.empty();
    // The steps are copied, not moved, so the registration stays and plays again at the next
    // scroll end.
    queue_animation(list, steps);
  }
  return started;
}

void LayoutTree::add_sticky_container(uint32_t node) {
  if (std::ranges::find(sticky_containers_, node) == sticky_containers_.end()) sticky_containers_.push_back(node);
}

void LayoutTree::bind_native_prop(uint32_t node, std::string name, uint32_t value_id, NativeValueKind kind) {
  auto& names = native_prop_names_[node];
  // The index is the count before the push, so it is the name's place in the node's list.
  auto index = static_cast<uint32_t>(names.size());
  names.push_back(std::move(name));
  native_bindings_.push_back({node, index, value_id, kind});
}

const std::string* LayoutTree::native_prop_name(uint32_t node, uint32_t prop_index) const {
  auto it = native_prop_names_.find(node);
  if (it == native_prop_names_.end() || prop_index >= it->second.size()) return nullptr;
  return &it->second[prop_index];
}

std::optional<LayoutTree::NativeValue> LayoutTree::native_value(const NativeBinding& binding) const {
  // Colours and numbers live in separate maps, so one id can have a value in each.
  if (binding.kind == NativeValueKind::Color) {
    auto it = colors_.find(binding.value_id);
    if (it == colors_.end()) return std::nullopt;
    return NativeValue(it->second);
  }
  auto number = animated_value(binding.value_id);
  if (!number) return std::nullopt;
  return NativeValue(static_cast<double>(*number));
}

namespace {
// The node fills the high 32 bits and the index the low ones, so pairs cannot collide. It is
// widened first because shifting a 32-bit value by 32 is undefined.
uint64_t native_key(uint32_t node, uint32_t prop_index) { return (uint64_t{node} << 32) | prop_index; }
}  // namespace

bool LayoutTree::native_value_delivered(uint32_t node, uint32_t prop_index, const NativeValue& value) const {
  auto it = delivered_native_.find(native_key(node, prop_index));
  // Variants are equal only when they hold the same type and the same value.
  return it != delivered_native_.end() && it->second == value;
}

void LayoutTree::remember_native_value(uint32_t node, uint32_t prop_index, NativeValue value) {
  delivered_native_[native_key(node, prop_index)] = value;
}

}  // namespace vyx
