#pragma once
// Wheel and touchpad scrolling: which container a burst of wheel events
// scrolls and by how much, and the touchpad scroll from its first delta (or
// a resting hold) to the release that hands its velocity to momentum.
// Display-free; containers are named by node id.

#include <cstdint>
#include <functional>
#include <optional>

#include "host/input/input_core.hpp"

namespace vyx::host::input {

class ScrollContainers {
 public:
  virtual ~ScrollContainers() = default;
  // The container that should scroll for a delta at a root point.
  virtual std::optional<uint32_t> target_at(float x, float y, float dx, float dy) = 0;
  // The innermost scroll container under a root point, whether it can move or not.
  virtual std::optional<uint32_t> container_at(float x, float y) = 0;
  virtual bool mapped(uint32_t node) = 0;
  virtual std::pair<float, float> size(uint32_t node) = 0;
  virtual void wheel(uint32_t node, float dx, float dy) = 0;
  virtual void touchpad_begin(uint32_t node) = 0;
  // End of a wheel or touchpad sequence, velocity in px per second.
  virtual void wheel_end(uint32_t node, float vx, float vy) = 0;
};

using HoldPhase = GesturePhase;

class WheelInput {
 public:
  WheelInput(ScrollContainers& containers, TimerSource& timers);
  ~WheelInput();
  WheelInput(const WheelInput&) = delete;
  WheelInput& operator=(const WheelInput&) = delete;

  // A discrete notch or a wheel-unit smooth delta; `state` the modifiers.
  bool wheel(float x, float y, float dx, float dy, uint32_t state, double time);
  // A touchpad delta in pixels.
  bool touchpad(float x, float y, float dx, float dy, double time);
  // The touchpad's stop event: the fingers left.
  bool touchpad_stop(double time);
  bool hold(HoldPhase phase, float x, float y, double time);
  // Ends a touchpad scroll whose container went away or that went quiet.
  void expire_touchpad(double time);
  // A container is unmapped: a wheel burst on it ends.
  void container_unmapped(uint32_t node);
  void reset();

  // Ctrl+wheel zoom: given the point and the vertical delta, true when a
  // view zoomed instead of scrolling.
  std::function<bool(float x, float y, float dy)> zoom;

  std::optional<uint32_t> latched() const;
  std::optional<uint32_t> touchpad_container() const;

 private:
  struct Latch {
    uint32_t node;
    bool horizontal;
    double time;
  };
  struct Touchpad {
    uint32_t node;
    float total_x = 0, total_y = 0;
    Samples samples;
    double last_time = 0;
    bool held = false;
  };
  void end_latch();
  void end_touchpad(float vx, float vy);

  ScrollContainers& containers_;
  TimerSource& timers_;
  std::optional<Latch> latch_;
  std::optional<uint64_t> latch_timer_;
  std::optional<Touchpad> touchpad_;
};

}  // namespace vyx::host::input
