/*
 * Builds the state a new view starts with, and turns a view's style, override slots and running
 * animation into one GSK transform. view_transform first decides whether anything would change,
 * then moves to the origin, appends the style's entries and the animation, and moves back. GSK
 * applies the step appended last to a point first, so the append order is part of the result.
 * Lengths come from the view's frame, so that has to be set beforehand.
 */
#include "host/view/view_state.hpp"

#include <gtk/gtk.h>

namespace vyx::host {

namespace {

constexpr float kPointsPerRem = 16;
constexpr float kDegreesPerRadian = 57.29578f;

// A scale leaves the view alone at 1, the other kinds at 0.
bool neutral_entry(const TransformEntry& e) {
  switch (e.kind) {
    case TransformKind::Scale:
    case TransformKind::ScaleX:
    case TransformKind::ScaleY:
      return e.value == 1;
    default:
      return e.value == 0;
  }
}

// The range starts at slot 2, so an opacity override in slot 0 does not count as a transform.
bool any_transform_override(const ViewOverrides& o) {
  return o.any_of(slot_mask(transform_override_index(0), kMaxTransformEntries));
}

GskTransform* translate(GskTransform* t, float x, float y) {
  graphene_point_t p = GRAPHENE_POINT_INIT(x, y);
  return gsk_transform_translate(t, &p);
}

GskTransform* translate_z(GskTransform* t, float z) {
  graphene_point3d_t p = GRAPHENE_POINT3D_INIT(0, 0, z);
  return gsk_transform_translate_3d(t, &p);
}

// Each GSK call consumes the transform passed in, so callers must go on with the returned one.
GskTransform* apply_entry(GskTransform* t, TransformKind kind, float v, float width, float height) {
  switch (kind) {
    case TransformKind::TranslateX: return translate(t, v, 0);
    case TransformKind::TranslateY: return translate(t, 0, v);
    case TransformKind::Scale: return gsk_transform_scale(t, v, v);
    case TransformKind::ScaleX: return gsk_transform_scale(t, v, 1);
    case TransformKind::ScaleY: return gsk_transform_scale(t, 1, v);
    case TransformKind::Rotate: return gsk_transform_rotate(t, v);
    case TransformKind::RotateX: return gsk_transform_rotate_3d(t, v, graphene_vec3_x_axis());
    case TransformKind::RotateY: return gsk_transform_rotate_3d(t, v, graphene_vec3_y_axis());
    case TransformKind::SkewX: return gsk_transform_skew(t, v, 0);
    case TransformKind::SkewY: return gsk_transform_skew(t, 0, v);
    // The matrix divides by the depth, so a depth of zero or less adds no step.
    case TransformKind::Perspective: return v > 0 ? gsk_transform_perspective(t, v) : t;
    case TransformKind::TranslateXFraction: return translate(t, v * width, 0);
    case TransformKind::TranslateYFraction: return translate(t, 0, v * height);
  }
  return t;
}

}  // namespace

ViewState new_view_state(uint32_t node_id, ViewKind kind) {
  ViewState s;
  s.node_id = node_id;
  s.kind = kind;
  if (kind == ViewKind::ScrollContainer) s.scroll = new_scroll_state();
  return s;
}

// An origin of 0.5 in unit 2 on a length of 100 gives 50; a value of 2 in an odd unit gives 32.
float resolve_origin(const OriginValue& origin, float length) {
  switch (static_cast<uint32_t>(origin.unit)) {
    case 0: return origin.value;
    case 2: return origin.value * length;
    default:
      if (static_cast<uint32_t>(origin.unit) % 2 == 1) return origin.value * kPointsPerRem;
      return origin.value;
  }
}

TransformPtr view_transform(const ViewState& state) {
  const ViewStyle& style = *state.style;
  int n = std::min<int>(style.transform_count, kMaxTransformEntries);
  const std::optional<AnimationRecord>& anim = state.animation;
  bool animated = anim && !anim->neutral();
  if (!animated) {
    // Overrides replace the values of listed entries, so with an empty list they have nothing to
    // act on.
    if (n == 0) return nullptr;
    bool all_neutral = true;
    for (int i = 0; i < n && all_neutral; ++i) all_neutral = neutral_entry(style.transforms[i]);
    // Overrides count even when the style is neutral: a scale of 1 may be overridden with 2.
    if (all_neutral && !any_transform_override(state.overrides)) return nullptr;
  }

  float width = state.frame.width;
  float height = state.frame.height;
  float ox = resolve_origin(style.origin_x, width);
  float oy = resolve_origin(style.origin_y, height);
  float oz = style.origin_z;

  // A null transform is GSK's identity, so the chain can start from it.
  GskTransform* t = translate(nullptr, ox, oy);
  if (oz != 0) t = translate_z(t, oz);
  for (int i = 0; i < n; ++i) {
    const TransformEntry& e = style.transforms[i];
    float v = e.value;
    // An override that holds no number, such as a colour, reads as 0, not as the style's value.
    if (const auto o = state.overrides[transform_override_index(i)]) v = o->as_number().value_or(0);
    t = apply_entry(t, e.kind, v, width, height);
  }
  if (animated) {
    if (anim->offset_factor != 0) t = translate(t, 0, anim->offset_factor * height);
    // The record keeps radians, while GSK takes degrees.
    if (anim->rotation != 0) t = gsk_transform_rotate(t, anim->rotation * kDegreesPerRadian);
    if (anim->scale != 1) t = gsk_transform_scale(t, anim->scale, anim->scale);
  }
  if (oz != 0) t = translate_z(t, -oz);
  t = translate(t, -ox, -oy);
  return TransformPtr(t);
}

}  // namespace vyx::host
