#pragma once
// The values a native gesture drives on a node: a pan moves its bound
// translation, a pinch its bound scale, a rotation its bound rotation. The
// host writes them straight into the layout tree's animated values between
// the gesture's start and end, so the view follows the pointer without a
// round trip through the engine. Each gesture starts from the value's base,
// taken when it begins.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vyx/layout/layout_tree.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/view.hpp"

namespace vyx {

class GestureValues {
 public:
  // Bases of the bound scale (1 when unbound or unset) and rotation (0).
  float take_scale_base(const LayoutTree& tree, uint32_t node, const PointerBinding& binding);
  float take_rotation_base(const LayoutTree& tree, uint32_t node, const PointerBinding& binding);
  // Bound scale = base × scale; bound rotation = base + degrees.
  void set_scale(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float scale) const;
  void set_rotation(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float degrees) const;

  // A pan takes the bases of both translations; an update sets
  // translation = base + (dx, dy) on each bound axis.
  void start_pan(const LayoutTree& tree, uint32_t node, const PointerBinding& binding);
  void update_pan(LayoutTree& tree, uint32_t node, const PointerBinding& binding, float dx, float dy) const;
  // The current bound translation, per axis; none for an unbound axis.
  static std::pair<std::optional<float>, std::optional<float>> bound_translation(const LayoutTree& tree,
                                                                                const PointerBinding& binding);

  void forget(uint32_t node) { bases_.erase(node); }
  void clear() { bases_.clear(); }

 private:
  struct Bases {
    float translate_x = 0;
    float translate_y = 0;
    float scale = 1;
    float rotation = 0;
  };
  std::unordered_map<uint32_t, Bases> bases_;
};

// The framework's answer to a moving pointer under pan activation settings.
enum class PanActivationAnswer : uint8_t { Fail, Undecided, Activate };

// Failure offsets are tested first; with no activation offset a total
// movement beyond 10 px activates. An activation is logged at debug level
// as "panActivation of {node} activated".
PanActivationAnswer decide_pan_activation(const PanActivation& settings, uint32_t node, float dx, float dy);

// Where the framework's gesture debug lines go (nowhere when unset); the
// host routes them into its log. An empty function restores the default.
void set_gesture_debug_log(std::function<void(const std::string&)> log);

}  // namespace vyx
