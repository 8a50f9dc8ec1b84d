#pragma once
// What a change of canvas variable values can touch, found by walking the
// command list without drawing. Conservative: it may over-estimate, never miss.

#include <cstdint>
#include <vector>

#include "vyx/protocol/canvas.hpp"

namespace vyx::host {

struct CanvasDamage {
  enum Kind : uint32_t { None = 0, Rect = 1, Full = 2 };
  uint32_t kind = None;
  float x = 0, y = 0, width = 0, height = 0;  // canvas units, for Rect

  static CanvasDamage none() { return {}; }
  static CanvasDamage full() { return {Full}; }
  static CanvasDamage rect(float x, float y, float w, float h) { return {Rect, x, y, w, h}; }
  friend bool operator==(const CanvasDamage&, const CanvasDamage&) = default;
};

// Full wins; None yields the other; two rectangles give their bounding box.
CanvasDamage merge_damage(const CanvasDamage& a, const CanvasDamage& b);

// The walk's saved state (Save/Restore). Kept by the caller so the stack's
// storage is reused between walks.
struct CanvasWalkState {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  float line_width = 1.0f;
  float miter_limit = 10.0f;
  float shadow_blur = 0.0f;
  float shadow_x = 0.0f, shadow_y = 0.0f;
  float font_size = 10.0f;
  uint8_t text_align = 0;
  uint8_t line_cap = 0;
  uint8_t line_join = 0;
  bool shadow_visible = false;
  bool source_over = true;
  bool transform_changed = false;
  bool line_width_changed = false;
  bool dash_offset_changed = false;
  bool alpha_changed = false;
  bool fill_style_changed = false;
  bool stroke_style_changed = false;
};

// Bounding box in canvas units; empty while min > max.
struct CanvasBox {
  float min_x = 1, min_y = 1, max_x = 0, max_y = 0;
  bool empty() const { return min_x > max_x || min_y > max_y; }
};

struct CanvasPathRecord {
  bool has_current = false;
  float cx = 0, cy = 0;          // current point, transformed
  float start_x = 0, start_y = 0;  // subpath start, transformed
  CanvasBox box;
  bool changed = false;
};

// Adds one segment's conservative bounds, under the walk's matrix, to the record.
void extend_path_bounds(CanvasPathRecord& path, const CanvasPathSegment& segment, const CanvasWalkState& matrix,
                        const std::vector<CanvasVariable>& variables);

CanvasDamage canvas_damage(const std::vector<CanvasCommand>& commands, const std::vector<CanvasVariable>& variables,
                           const std::vector<uint16_t>& changed, std::vector<CanvasWalkState>& stack);

}  // namespace vyx::host
