#pragma once
// The shader engine: renders a program's frames for one view (or one
// navigation effect) into RGBA pixels. The host keeps one ShaderViewState per
// view, writes its size, scale and transition timing, and drives it through
// the engine's operations. The CPU engine runs the programs on this thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "vyx/shader/shader.hpp"

namespace vyx {

using ShaderClock = std::chrono::steady_clock;

struct ShaderFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

struct ShaderViewState {
  // Written by the engine's operations.
  std::optional<ShaderProgram> program;
  std::map<uint16_t, ShaderUniform> uniforms;
  std::array<SharedImage, kShaderImageSlots> images;
  ShaderFrame output;
  // Written by the host.
  std::optional<ShaderClock::time_point> transition_start;
  ShaderClock::duration transition_duration{};
  bool reversed = false;  // progress runs from 1 down to 0
  float width = 0;
  float height = 0;
  float scale = 1;
  bool changed = false;
  // Engine bookkeeping: inputs changed since the last frame, and the start of
  // the last transition that has been drawn to its end.
  bool inputs_dirty = false;
  std::optional<ShaderClock::time_point> finished_start;
};

class ShaderEngine {
 public:
  virtual ~ShaderEngine() = default;
  virtual float margin(const ShaderViewState& state) const = 0;
  virtual void set_program(ShaderViewState& state, std::optional<ShaderProgram> program) = 0;
  virtual void set_uniform(ShaderViewState& state, uint16_t slot, uint32_t kind, uint32_t value) = 0;
  // None clears the slot.
  virtual void set_image(ShaderViewState& state, int slot, SharedImage image) = 0;
  // True when a new frame was produced.
  virtual bool render_frame(ShaderViewState& state, ShaderClock::time_point now) = 0;
  virtual const ShaderFrame& current_frame(const ShaderViewState& state) const = 0;
  virtual bool needs_frames(const ShaderViewState& state) const = 0;
};

class CpuShaderEngine final : public ShaderEngine {
 public:
  float margin(const ShaderViewState& state) const override;
  void set_program(ShaderViewState& state, std::optional<ShaderProgram> program) override;
  void set_uniform(ShaderViewState& state, uint16_t slot, uint32_t kind, uint32_t value) override;
  void set_image(ShaderViewState& state, int slot, SharedImage image) override;
  bool render_frame(ShaderViewState& state, ShaderClock::time_point now) override;
  const ShaderFrame& current_frame(const ShaderViewState& state) const override { return state.output; }
  bool needs_frames(const ShaderViewState& state) const override;
  uint64_t frames_rendered() const { return frames_; }

 private:
  uint64_t frames_ = 0;
};

// Progress of the state's transition at `now`, in [0, 1], reversal applied;
// 1 without a transition.
float transition_progress(const ShaderViewState& state, ShaderClock::time_point now);

// Pixel size of a frame for a view of width x height at `scale` with margin
// `m`: round((w + 2m) x scale), half away from zero; 0 when the extent is
// not above 0.
uint32_t frame_extent(float length, float margin, float scale);

}  // namespace vyx
