#pragma once
// Shader programs as the framework hands them to a host: the program, how the
// host shows its frames, and which images it samples. Navigation effects are
// programs with their parameters.

#include <cstdint>
#include <memory>
#include <vector>

namespace vyx {

enum class ShaderMode : uint8_t {
  Background = 0,        // drawn under the children, clipped to the border box
  Content = 1,           // replaces the children
  Transition = 2,        // replaces the children while a transition runs
  WindowContent = 3,     // as Content, hosted by the surface's root view
  WindowTransition = 4,  // as Transition, hosted by the root view
};

inline bool is_transition(ShaderMode m) { return m == ShaderMode::Transition || m == ShaderMode::WindowTransition; }
inline bool is_window_hosted(ShaderMode m) {
  return m == ShaderMode::WindowContent || m == ShaderMode::WindowTransition;
}

// Input image slots.
inline constexpr int kSlotContent = 0;
inline constexpr int kSlotBackdrop = 1;
inline constexpr int kSlotFrom = 2;
inline constexpr int kSlotTo = 3;
inline constexpr int kShaderImageSlots = 4;

// Sampling flag bits; transition modes read the byte shifted right by 3.
inline constexpr uint8_t kSamplesContent = 1;
inline constexpr uint8_t kSamplesBackdrop = 2;

// What the CPU engine computes per output pixel.
enum class ShaderOp : uint8_t {
  Fill = 0,   // the colour uniform
  Tint = 1,   // image `source` multiplied by the colour uniform
  Blend = 2,  // "from" to "to" by the transition's progress
};

// Uniform value kinds: the value's bits are an f32, or a 0xRRGGBBAA colour.
inline constexpr uint32_t kUniformFloat = 0;
inline constexpr uint32_t kUniformColor = 1;
// The colour that Fill and Tint use.
inline constexpr uint16_t kColorUniformSlot = 0;

struct ShaderProgram {
  ShaderOp op = ShaderOp::Fill;
  uint8_t source = kSlotContent;  // Tint's image slot
  float margin = 0;               // how far frames reach beyond the view on every side
  friend bool operator==(const ShaderProgram&, const ShaderProgram&) = default;
};

struct ShaderDescription {
  ShaderProgram program;
  ShaderMode mode = ShaderMode::Background;
  uint8_t sampling = 0;

  // The sampling bits that apply to the mode.
  uint8_t effective_sampling() const { return is_transition(mode) ? static_cast<uint8_t>(sampling >> 3) : sampling; }
  bool samples_backdrop() const { return (sampling & kSamplesBackdrop) != 0; }
};

struct ShaderUniform {
  uint16_t slot = 0;
  uint32_t kind = kUniformFloat;
  uint32_t value = 0;
  friend bool operator==(const ShaderUniform&, const ShaderUniform&) = default;
};

// A navigation transition drawn by a program between two captured scenes
// (slots 2 and 3).
struct NavEffect {
  ShaderProgram program;
  std::vector<ShaderUniform> parameters;
};

// Tightly packed 8-bit RGBA premultiplied pixels.
struct ShaderImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride() const { return width * 4; }
};
using SharedImage = std::shared_ptr<const ShaderImage>;

}  // namespace vyx
