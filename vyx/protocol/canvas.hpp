/*
 * Models a drawing as plain structs held in two closed variants, one for path segments and one for
 * commands. Numbers and paints are either literals or slot numbers that refer to a variable, so a
 * drawing can name a value without containing it. make_canvas_path freezes segments into a path
 * that Fill, Stroke and Clip hold by pointer, and make_canvas_commands freezes the commands into
 * the list. Copying a command therefore shares its paths, gradients and text.
 */
#pragma once
// The 2D drawing model of canvas views: command lists the engine produces and
// the host replays. Lists, paths, gradients and strings are immutable and shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vyx {

// A number operand: a literal, or a reference to a variable slot.
struct CanvasValue {
  uint16_t tag = 0;  // 0 literal, 1 variable reference
  uint16_t slot = 0;
  float value = 0.0f;

  // Both factories zero the fields their tag does not use, so the defaulted comparison finds two
  // equal literals, or two references to one slot, equal.
  static CanvasValue lit(float v) { return {0, 0, v}; }
  static CanvasValue var(uint16_t s) { return {1, s, 0.0f}; }
  bool is_var() const { return tag == 1; }
  // The value is compared as a float, so a NaN literal is not equal even to itself.
  friend bool operator==(const CanvasValue&, const CanvasValue&) = default;
};

// Variable slot kinds.
inline constexpr uint32_t kCanvasVarNumber = 0;
inline constexpr uint32_t kCanvasVarColour = 1;
// The default kind of a CanvasVariable, which tells a slot without a value from one that holds the
// number 0.
inline constexpr uint32_t kCanvasVarUnset = 2;

struct CanvasVariable {
  uint32_t kind = kCanvasVarUnset;
  // Shared by the kinds, so kind has to be checked before this is read.
  uint32_t value = 0;
};

namespace canvas_seg {
struct MoveTo { CanvasValue x, y; };
struct LineTo { CanvasValue x, y; };
struct QuadraticCurveTo { CanvasValue cpx, cpy, x, y; };
struct BezierCurveTo { CanvasValue cp1x, cp1y, cp2x, cp2y, x, y; };
// The angles can come from variable slots, but the direction is a plain flag fixed when the
// segment is built.
struct Arc { CanvasValue x, y, radius, start_angle, end_angle; bool anticlockwise = false; };
struct ArcTo { CanvasValue x1, y1, x2, y2, radius; };
struct Ellipse {
  CanvasValue x, y, radius_x, radius_y, rotation, start_angle, end_angle;
  bool anticlockwise = false;
};
struct Rect { CanvasValue x, y, width, height; };
struct RoundRect { CanvasValue x, y, width, height, tl, tr, br, bl; };
// Has no operands, but still takes its place in the variant, at index 9.
struct ClosePath {};
}  // namespace canvas_seg

// The variant index is the segment kind.
using CanvasPathSegment =
    std::variant<canvas_seg::MoveTo, canvas_seg::LineTo, canvas_seg::QuadraticCurveTo, canvas_seg::BezierCurveTo,
                 canvas_seg::Arc, canvas_seg::ArcTo, canvas_seg::Ellipse, canvas_seg::Rect, canvas_seg::RoundRect,
                 canvas_seg::ClosePath>;
using CanvasPath = std::shared_ptr<const std::vector<CanvasPathSegment>>;

struct CanvasGradientStop {
  float offset = 0.0f;
  uint32_t colour = 0;  // 0xRRGGBBAA
};

// params is sized for the radial kind, which needs six numbers; linear fills four and conic three,
// and the rest stay 0.
struct CanvasGradient {
  enum class Kind : uint8_t { Linear = 0, Radial = 1, Conic = 2 };
  std::vector<CanvasGradientStop> stops;
  Kind kind = Kind::Linear;
  // Linear: x0 y0 x1 y1; radial: x0 y0 r0 x1 y1 r1; conic: start angle, x, y.
  float params[6] = {};
};

// tag decides which one of colour, slot and gradient counts. A default paint is opaque black, and
// gradient is null unless tag is 2.
struct CanvasPaint {
  uint8_t tag = 0;  // 0 colour, 1 variable colour, 2 gradient
  uint32_t colour = 0x000000FF;
  uint16_t slot = 0;
  std::shared_ptr<const CanvasGradient> gradient;

  static CanvasPaint solid(uint32_t rgba) { return {0, rgba, 0, nullptr}; }
  static CanvasPaint var(uint16_t s) { return {1, 0, s, nullptr}; }
  // Moves the pointer in, so several paints can share one gradient without copying its stops.
  static CanvasPaint of(std::shared_ptr<const CanvasGradient> g) { return {2, 0, 0, std::move(g)}; }
};

using CanvasString = std::shared_ptr<const std::string>;

namespace canvas_cmd {
struct Save {};
struct Restore {};
struct Translate { CanvasValue x, y; };
struct Scale { CanvasValue x, y; };
struct Rotate { CanvasValue angle; };
struct Transform { CanvasValue a, b, c, d, e, f; };
struct SetTransform { CanvasValue a, b, c, d, e, f; };
struct BeginPath {};
// Carries a single segment by value, a variant inside a variant, where Fill, Stroke and Clip point
// to a whole path.
struct PathSegment { CanvasPathSegment segment; };
// path is null in a default-constructed command, so test it before following it.
struct Fill { CanvasPath path; uint8_t fill_rule = 0; };
struct Stroke { CanvasPath path; };
struct Clip { CanvasPath path; uint8_t fill_rule = 0; };
struct FillRect { CanvasValue x, y, width, height; };
struct StrokeRect { CanvasValue x, y, width, height; };
struct ClearRect { CanvasValue x, y, width, height; };
struct FillStyle { CanvasPaint paint; };
struct StrokeStyle { CanvasPaint paint; };
struct LineWidth { CanvasValue width; };
struct LineCap { uint8_t cap = 0; };
struct LineJoin { uint8_t join = 0; };
// A plain float, so unlike the line width it cannot refer to a variable slot. The default of 10 is
// the one HTML canvas uses.
struct MiterLimit { float limit = 10.0f; };
struct LineDash { std::shared_ptr<const std::vector<float>> dashes; };
struct LineDashOffset { CanvasValue offset; };
struct GlobalAlpha { CanvasValue alpha; };
struct CompositeOperation { uint8_t op = 0; };
struct ShadowColor { uint32_t colour = 0; };
struct ShadowBlur { float blur = 0.0f; };
struct ShadowOffset { float x = 0.0f, y = 0.0f; };
struct Font {
  CanvasString family;
  float size = 10.0f;
  uint16_t weight = 400;
  uint8_t variant = 0;
  uint8_t style = 0;
};
struct FontVariant { uint8_t variant = 0; };
struct TextAlign { uint8_t align = 0; };
struct TextBaseline { uint8_t baseline = 0; };
// An absent max_width is distinct from a width of 0.
struct FillText { CanvasString text; CanvasValue x, y; std::optional<float> max_width; };
struct StrokeText { CanvasString text; CanvasValue x, y; std::optional<float> max_width; };
struct SourceRect { float sx, sy, sw, sh; };
// The source rectangle is made of plain floats, while the CanvasValue operands can refer to
// variable slots.
struct DrawImage {
  std::optional<SourceRect> source;
  CanvasString url;
  CanvasValue dx, dy, dw, dh;
};
}  // namespace canvas_cmd

// The variant index is the command kind.
using CanvasCommand = std::variant<
    canvas_cmd::Save, canvas_cmd::Restore, canvas_cmd::Translate, canvas_cmd::Scale, canvas_cmd::Rotate,
    canvas_cmd::Transform, canvas_cmd::SetTransform, canvas_cmd::BeginPath, canvas_cmd::PathSegment,
    canvas_cmd::Fill, canvas_cmd::Stroke, canvas_cmd::Clip, canvas_cmd::FillRect, canvas_cmd::StrokeRect,
    canvas_cmd::ClearRect, canvas_cmd::FillStyle, canvas_cmd::StrokeStyle, canvas_cmd::LineWidth,
    canvas_cmd::LineCap, canvas_cmd::LineJoin, canvas_cmd::MiterLimit, canvas_cmd::LineDash,
    canvas_cmd::LineDashOffset, canvas_cmd::GlobalAlpha, canvas_cmd::CompositeOperation,
    canvas_cmd::ShadowColor, canvas_cmd::ShadowBlur, canvas_cmd::ShadowOffset, canvas_cmd::Font,
    canvas_cmd::FontVariant, canvas_cmd::TextAlign, canvas_cmd::TextBaseline, canvas_cmd::FillText,
    canvas_cmd::StrokeText, canvas_cmd::DrawImage>;
// Kinds are numbered by declaration order, so a new alternative in the middle shifts the ones
// after it. This check catches a changed count but not a changed order.
static_assert(std::variant_size_v<CanvasCommand> == 35);

// What a page hands the host for one canvas view; replaced wholesale.
struct CanvasCommandList {
  std::vector<CanvasCommand> commands;
};

// The vector is moved in and becomes const, so a changed drawing needs a new list.
inline std::shared_ptr<const CanvasCommandList> make_canvas_commands(std::vector<CanvasCommand> commands) {
  return std::make_shared<const CanvasCommandList>(CanvasCommandList{std::move(commands)});
}
inline CanvasPath make_canvas_path(std::vector<CanvasPathSegment> segments) {
  return std::make_shared<const std::vector<CanvasPathSegment>>(std::move(segments));
}
inline CanvasString canvas_string(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace vyx
