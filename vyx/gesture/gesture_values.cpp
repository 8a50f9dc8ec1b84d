/*
 * Maps gestures onto animated values in the layout tree. When a gesture starts, the bound values
 * are saved per node as bases; each update then writes base combined with the gesture's total
 * change, so updates do not accumulate on each other. Separately, decide_pan_activation judges
 * from the distance moved whether a pan starts, fails or stays open.
 */
#include "vyx/gesture/gesture_values.hpp"

#include <cmath>

namespace vyx {

namespace {

float value_or(const LayoutTree& tree, const std::optional<uint32_t>& id, float fallback) {
  // The fallback serves both a missing binding and an id for which the tree has no value.
  if (!id) return fallback;
  return tree.animated_value(*id).value_or(fallback);
}

std::function<void(const std::string&)>& debug_log() {
  static std::function<void(const std::string&)> log;
  return log;
}

}  // namespace

float GestureValues::take_scale_base(const LayoutTree& tree, uint32_t node, const PointerBinding& binding) {
  // Stores the base and returns it in one step; indexing creates the node's entry when there is
  // none.
  return bases_[node].scale = value_or(tree, binding.scale, 1.0f);
}

float GestureValues::take_rotation_base(const LayoutTree& tree, uint32_t node, const PointerBinding& binding) {
  return bases_[node].rotation = value_or(tree, binding.rotation, 0.0f);
}

void GestureValues::set_scale(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float scale) const {
  if (!binding.scale) return;
  auto it = bases_.find(node);
  // Without a saved base the neutral factor 1 applies. With base 2 and gesture scale 1.5 the value
  // becomes 3.
  float base = it == bases_.end() ? 1.0f : it->second.scale;
  tree.set_animated_value(*binding.scale, base * scale);
}

void GestureValues::set_rotation(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float degrees) const {
  if (!binding.rotation) return;
  auto it = bases_.find(node);
  // Rotation adds, so its neutral base is 0: base 30 and a turn of 15 degrees give 45.
  float base = it == bases_.end() ? 0.0f : it->second.rotation;
  tree.set_animated_value(*binding.rotation, base + degrees);
}

void GestureValues::start_pan(const LayoutTree& tree, uint32_t node, const PointerBinding& binding) {
  Bases& b = bases_[node];
  b.translate_x = value_or(tree, binding.translate_x, 0.0f);
  b.translate_y = value_or(tree, binding.translate_y, 0.0f);
}

void GestureValues::update_pan(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float dx,
                               float dy) const {
  auto it = bases_.find(node);
  Bases b = it == bases_.end() ? Bases{} : it->second;
  // dx counts from the start of the pan, as the base stays put: from base 40, dx 5 then dx 8 give
  // 45 then 48, not 53.
  if (binding.translate_x) tree.set_animated_value(*binding.translate_x, b.translate_x + dx);
  if (binding.translate_y) tree.set_animated_value(*binding.translate_y, b.translate_y + dy);
}

std::pair<std::optional<float>, std::optional<float>> GestureValues::bound_translation(
    const LayoutTree& tree, const PointerBinding& binding) {
  std::optional<float> x, y;
  // An unbound axis stays empty, which differs from a bound axis without a value, reported as 0.
  if (binding.translate_x) x = value_or(tree, binding.translate_x, 0.0f);
  if (binding.translate_y) y = value_or(tree, binding.translate_y, 0.0f);
  return {x, y};
}

PanActivationAnswer decide_pan_activation(const PanActivation& s, uint32_t node, float dx, float dy) {
  const float ax = std::fabs(dx);
  const float ay = std::fabs(dy);
  // Failure is tested first, so a move past both a failure and an activation limit fails. Limits
  // are strict: a move equal to one does not pass it.
  if ((s.failure_x && ax > *s.failure_x) || (s.failure_y && ay > *s.failure_y)) return PanActivationAnswer::Fail;
  bool activate;
  if (s.activation_x || s.activation_y) {
    activate = (s.activation_x && ax > *s.activation_x) || (s.activation_y && ay > *s.activation_y);
  } else {
    // With no activation limit on either axis, straight-line distance decides: a move of 6 and 8
    // is exactly 10 and stays undecided.
    activate = std::hypot(dx, dy) > 10;
  }
  if (!activate) return PanActivationAnswer::Undecided;
  // An empty function tests false, so without a log the message is not even built.
  if (auto& log = debug_log()) log("panActivation of " + std::to_string(node) + " activated");
  return PanActivationAnswer::Activate;
}

void set_gesture_debug_log(std::function<void(const std::string&)> log) { debug_log() = std::move(log); }

}  // namespace vyx
