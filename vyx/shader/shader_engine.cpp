/*
 * Draws a program's frames for one view into RGBA bytes kept in that view's state, on the calling
 * thread. The setters record inputs and raise inputs_dirty; needs_frames combines that flag with
 * the host's changed flag and a transition not yet drawn to its end. render_frame gives up early
 * when no frame is needed, otherwise it sizes the output, works out the progress, clears both
 * flags and fills the pixels. The engine itself holds just a frame counter, so one engine can
 * serve many states.
 */
#include "vyx/shader/shader_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vyx {

namespace {

// Comparing start times instead of keeping a flag means that a new start counts as a new
// transition without any reset, while an unchanged start stays finished.
bool transition_running(const ShaderViewState& s) {
  return s.transition_start.has_value() && s.finished_start != s.transition_start;
}

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..255
};

// Takes 0xRRGGBBAA. For 0xff800080 alpha is 128 and f about 0.502, which gives red 128, green
// about 64.3 and blue 0.
Rgba premultiplied(uint32_t rgba) {
  const float a = static_cast<float>(rgba & 0xff);
  const float f = a / 255.0f;
  return {static_cast<float>(rgba >> 24) * f, static_cast<float>((rgba >> 16) & 0xff) * f,
          static_cast<float>((rgba >> 8) & 0xff) * f, a};
}

uint32_t color_uniform(const ShaderViewState& s) {
  auto it = s.uniforms.find(kColorUniformSlot);
  // Without the uniform the colour is opaque white, which makes Tint copy its image unchanged.
  if (it == s.uniforms.end()) return 0xffffffffu;
  if (it->second.kind == kUniformColor) return it->second.value;
  // A number is a grey level.
  const float v = std::clamp(std::bit_cast<float>(it->second.value), 0.0f, 1.0f);
  // 0.5 gives 127.5, rounded to 128, so the colour becomes 0x808080ff.
  const uint32_t g = static_cast<uint32_t>(std::lround(v * 255));
  return (g << 24) | (g << 16) | (g << 8) | 0xff;
}

// Nearest-neighbour sample of an image stretched over the output.
Rgba sample(const ShaderImage* image, uint32_t x, uint32_t y, uint32_t out_w, uint32_t out_h) {
  // A missing or empty image reads as transparent black, so Blend then fades from or to
  // transparency.
  if (!image || image->width == 0 || image->height == 0) return {};
  // The product is taken in 64 bits so that large sizes cannot wrap. An 8-pixel row over 4 output
  // pixels reads columns 0, 2, 4 and 6. The divisor is above 0 because the pixel loops do not run
  // for an empty frame.
  const uint32_t sx = std::min<uint32_t>(static_cast<uint64_t>(x) * image->width / out_w, image->width - 1);
  const uint32_t sy = std::min<uint32_t>(static_cast<uint64_t>(y) * image->height / out_h, image->height - 1);
  const uint8_t* p = image->pixels.data() + static_cast<std::size_t>(sy) * image->stride() + sx * 4;
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

uint32_t frame_extent(float length, float margin, float scale) {
  const float extent = length + 2 * margin;
  // The negated test also sends NaN to 0. A positive extent gets at least one pixel, so 0.2 at
  // scale 1 becomes 1.
  if (!(extent > 0)) return 0;
  return static_cast<uint32_t>(std::max(std::lround(extent * scale), 1L));
}

float transition_progress(const ShaderViewState& s, ShaderClock::time_point now) {
  // With no transition the result is 1 even if reversed is set, whereas a zero duration leaves p
  // at 1 and reversal turns it into 0.
  if (!s.transition_start) return 1;
  float p = 1;
  const auto elapsed = now - *s.transition_start;
  if (s.transition_duration.count() > 0) {
    p = std::clamp(std::chrono::duration<float>(elapsed) / std::chrono::duration<float>(s.transition_duration), 0.0f,
                   1.0f);
  }
  return s.reversed ? 1 - p : p;
}

float CpuShaderEngine::margin(const ShaderViewState& state) const {
  return state.program ? std::max(state.program->margin, 0.0f) : 0;
}

void CpuShaderEngine::set_program(ShaderViewState& state, std::optional<ShaderProgram> program) {
  state.program = program;
  state.inputs_dirty = true;
  // needs_frames is false without a program, so no later frame would replace the old pixels.
  // Uniforms and images stay for the next program.
  if (!program) state.output = {};
}

void CpuShaderEngine::set_uniform(ShaderViewState& state, uint16_t slot, uint32_t kind, uint32_t value) {
  ShaderUniform u{slot, kind, value};
  auto [it, inserted] = state.uniforms.try_emplace(slot, u);
  // The comparison is on raw bits, and an equal value must not raise inputs_dirty or it would cost
  // a redraw.
  if (!inserted && it->second == u) return;
  it->second = u;
  state.inputs_dirty = true;
}

void CpuShaderEngine::set_image(ShaderViewState& state, int slot, SharedImage image) {
  if (slot < 0 || slot >= kShaderImageSlots) return;
  state.images[static_cast<std::size_t>(slot)] = std::move(image);
  state.inputs_dirty = true;
}

bool CpuShaderEngine::needs_frames(const ShaderViewState& state) const {
  if (!state.program) return false;
  return state.changed || state.inputs_dirty || transition_running(state);
}

bool CpuShaderEngine::render_frame(ShaderViewState& state, ShaderClock::time_point now) {
  if (!needs_frames(state)) return false;
  const ShaderProgram& program = *state.program;
  const float m = margin(state);
  const uint32_t w = frame_extent(state.width, m, state.scale);
  const uint32_t h = frame_extent(state.height, m, state.scale);
  const float progress = transition_progress(state, now);
  // The frame about to be drawn already shows the end value, so recording the start here stops
  // needs_frames from asking for another.
  if (state.transition_start && now - *state.transition_start >= state.transition_duration) {
    state.finished_start = state.transition_start;
  }
  state.changed = false;
  state.inputs_dirty = false;

  ShaderFrame& out = state.output;
  out.width = w;
  out.height = h;
  out.stride = w * 4;
  // A frame of size 0 takes this path too: it holds no pixels, yet it counts as rendered and
  // returns true.
  out.pixels.assign(static_cast<std::size_t>(out.stride) * h, 0);
  const Rgba colour = premultiplied(color_uniform(state));
  const ShaderImage* tinted = program.source < kShaderImageSlots ? state.images[program.source].get() : nullptr;
  const ShaderImage* from = state.images[kSlotFrom].get();
  const ShaderImage* to = state.images[kSlotTo].get();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.stride;
    for (uint32_t x = 0; x < w; ++x) {
      Rgba px;
      switch (program.op) {
        case ShaderOp::Fill: px = colour; break;
        case ShaderOp::Tint: {
          const Rgba in = sample(tinted, x, y, w, h);
          // Both factors are premultiplied on a 0..255 scale, so one division by 255 per channel
          // keeps the result premultiplied.
          px = {in.r * colour.r / 255, in.g * colour.g / 255, in.b * colour.b / 255, in.a * colour.a / 255};
          break;
        }
        case ShaderOp::Blend: {
          const Rgba a = sample(from, x, y, w, h);
          const Rgba b = sample(to, x, y, w, h);
          const float q = 1 - progress;
          px = {a.r * q + b.r * progress, a.g * q + b.g * progress, a.b * q + b.b * progress,
                a.a * q + b.a * progress};
          break;
        }
      }
      row[x * 4 + 0] = to_byte(px.r);
      row[x * 4 + 1] = to_byte(px.g);
      row[x * 4 + 2] = to_byte(px.b);
      row[x * 4 + 3] = to_byte(px.a);
    }
  }
  ++frames_;
  return true;
}

}  // namespace vyx
