#include "vyx/layout/layout_tree.hpp"

#include <utility>

namespace vyx {

void LayoutTree::apply(const HostOp& op) {
  ++operations_seen_;
  if (std::holds_alternative<op::LayoutTreeOnly25>(op) || std::holds_alternative<op::LayoutTreeOnly30>(op)) {
    consumed_.push_back(op);
  }
}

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
      AnimationStep step = std::move(it->front());
      it->pop_front();
      set_values(step.node, std::move(step.values));
      it = it->empty() ? list.erase(it) : it + 1;
    }
  }
}

void LayoutTree::set_values(uint32_t node, std::vector<ChangedValue> values) {
  auto& entries = changed_[node];
  for (auto& value : values) {
    // A later value of the same entry within one frame replaces the earlier.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const ChangedValue& e) {
      return e.kind == value.kind && e.slot == value.slot && e.key == value.key;
    });
    if (same != entries.end()) {
      *same = value;
    } else {
      entries.push_back(value);
    }
  }
}

std::unordered_map<uint32_t, std::vector<ChangedValue>> LayoutTree::take_changed() {
  return std::exchange(changed_, {});
}

std::vector<LayoutEvent> LayoutTree::take_layout_events() { return std::exchange(layout_events_, {}); }

}  // namespace vyx
