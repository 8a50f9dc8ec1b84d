/*
 * Paints a view into a GtkSnapshot: effects around it, its box, its own content, its children,
 * then scroll overlays, borders and outline. paint_view_decoration runs this sequence and hands
 * over to paint_view_children, which in a capture calls it again for each child view, so the two
 * recurse down the tree. They share the thread's capture state: once the target is reached, the
 * remaining steps add no more content but still undo their pushes. Each push on the snapshot needs
 * its pop on every path. Borrows of the view or capture state are kept in short blocks, so that
 * nested painting can borrow again.
 */
#include "host/decor/decor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

#include "host/canvas/canvas_view.hpp"
#include "host/decor/capture_state.hpp"
#include "host/decor/filters.hpp"
#include "host/decor/gradient.hpp"
#include "host/decor/manual_shadow.hpp"
#include "host/decor/scroll_indicator.hpp"
#include "host/gtk_compat.hpp"
#include "host/image/image_paint.hpp"
#include "host/shader/shader_view.hpp"
#include "host/text/text_drawing.hpp"
#include "host/widget_tree.hpp"

namespace vyx::host {

namespace {

// Slots in ViewState's overrides array for the animated border and background colours. They must
// agree with the code that fills the array.
constexpr int kBorderOverrideIndex = 18;
constexpr int kBackgroundOverrideIndex = 1;

// Colours are packed with red in the top byte and alpha in the lowest, so 0xFF000080 is visible
// and 0xFF000000 is not.
bool visible(uint32_t rgba) { return (rgba & 0xff) != 0; }

// An absent colour becomes 0, whose zero alpha makes visible() reject it.
uint32_t color_of(const OptionalColor& c) { return c.present ? c.rgba : 0; }

// These kinds clip their children to the rounded box even when the style does not ask for it. The
// range depends on the numeric order of ViewKind.
bool kind_clips(ViewKind kind) {
  const auto k = static_cast<uint8_t>(kind);
  return k >= 2 && k <= 5;
}

// An animated number replaces the style's opacity, while the transition and animation values
// multiply it. Style 0.8 with override 0.5 and transition 0.5 gives 0.25. An override that is not
// a number leaves the style's value in force.
float effective_opacity(const ViewState& s) {
  float o = s.style->opacity;
  if (const auto& animated = s.overrides[kOpacityOverrideIndex]) o = animated->as_number().value_or(o);
  o *= s.transition_opacity;
  if (s.animation) o *= s.animation->opacity;
  return o;
}

bool backface_shown(const ViewState& s) {
  if (!s.style->backface_hidden) return true;
  TransformPtr t = view_transform(s);
  if (!t) return true;
  graphene_matrix_t m;
  gsk_transform_to_matrix(t.get(), &m);
  // Entry (2,2) is negative once the view has turned its back: a half turn about the y axis gives
  // -1. The negated comparison counts a NaN as shown.
  return !(graphene_matrix_get_value(&m, 2, 2) < 0);
}

// The software renderer cannot draw GTK's shadow node under rotation, skew
// or perspective.
bool needs_manual_shadows(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return false;
  GskRenderer* renderer = gtk_native_get_renderer(native);
  if (!renderer || !GSK_IS_CAIRO_RENDERER(renderer)) return false;
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root) return false;
  graphene_matrix_t m;
  // Without a transform to the root the placement is unknown, so the manual path is taken.
  if (!gtk_widget_compute_transform(widget, GTK_WIDGET(root), &m)) return true;
  // Entries (0,1) and (1,0) hold rotation and skew, the column 3 entries perspective. Translation
  // and plain scaling lie elsewhere, so they keep GTK's own shadow node. A 30 degree turn puts
  // about 0.5 into (0,1).
  constexpr std::pair<int, int> kEntries[] = {{0, 1}, {1, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (auto [r, c] : kEntries) {
    if (std::fabs(graphene_matrix_get_value(&m, r, c)) > 1e-5f) return true;
  }
  return false;
}

// Works from back to front. Shadows and gradient layers are walked in reverse, because the first
// one in the style has to end up on top.
void paint_box(GtkWidget* widget, const ViewState& s, GtkSnapshot* snapshot, float w, float h) {
  const std::array<float, 4> radii = corner_radii(s);
  const GskRoundedRect border_box = rounded_rect_with_radii(GRAPHENE_RECT_INIT(0, 0, w, h), radii);

  // Outer shadows, last first.
  const auto& shadows = s.style->shadows;
  const bool any_outer = std::any_of(shadows.begin(), shadows.end(),
                                     [](const BoxShadow& b) { return !b.inset && visible(b.rgba); });
  if (any_outer) {
    // Asked once per box and just when an outer shadow shows, since the answer may need a
    // transform up to the root.
    const bool manual = needs_manual_shadows(widget);
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
      if (it->inset || !visible(it->rgba)) continue;
      const GdkRGBA color = rgba_of(it->rgba);
      if (manual) {
        append_manual_outer_shadow(snapshot, border_box, *it, widget_scale(widget));
      } else {
        gtk_snapshot_append_outset_shadow(snapshot, &border_box, &color, it->dx, it->dy, it->spread,
                                          std::max(it->blur, 0.0f));
      }
    }
  }

  // Background colour and gradient layers.
  uint32_t background = color_of(s.style->background);
  if (const auto& animated = s.overrides[kBackgroundOverrideIndex]) {
    background = animated->as_color().value_or(background);
  }
  const auto& layers = s.style->background_image;
  if (visible(background) || !layers.empty()) {
    // Square boxes do without the clip node. The same flag decides the pop below, so both must
    // stay in step.
    const bool rounded = std::any_of(radii.begin(), radii.end(), [](float r) { return r > 0; });
    if (rounded) gtk_snapshot_push_rounded_clip(snapshot, &border_box);
    if (visible(background)) {
      const GdkRGBA color = rgba_of(background);
      const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, w, h);
      gtk_snapshot_append_color(snapshot, &color, &rect);
    }
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      // A gradient needs at least two stops; a layer with fewer paints nothing.
      if (it->stops.size() < 2) continue;
      paint_gradient_layer(snapshot, *it, w, h);
    }
    if (rounded) gtk_snapshot_pop(snapshot);
  }

  // Inner shadows, inside the padding box.
  const bool any_inner =
      std::any_of(shadows.begin(), shadows.end(), [](const BoxShadow& b) { return b.inset && visible(b.rgba); });
  if (any_inner) {
    const EdgeInsets& bw = s.style->border_width;
    GskRoundedRect padding;
    // The padding box is the box less its borders, and never smaller than zero: width 100 with 4
    // on each side leaves 92.
    padding.bounds = GRAPHENE_RECT_INIT(bw.left, bw.top, std::max(w - bw.left - bw.right, 0.0f),
                                        std::max(h - bw.top - bw.bottom, 0.0f));
    // Each inner corner shrinks by its two adjoining borders separately and may become elliptical:
    // radius 10 with left 4 and top 2 gives 6 × 8.
    auto corner = [](float r, float horizontal, float vertical) {
      return graphene_size_t{std::max(r - horizontal, 0.0f), std::max(r - vertical, 0.0f)};
    };
    padding.corner[GSK_CORNER_TOP_LEFT] = corner(radii[0], bw.left, bw.top);
    padding.corner[GSK_CORNER_TOP_RIGHT] = corner(radii[1], bw.right, bw.top);
    padding.corner[GSK_CORNER_BOTTOM_RIGHT] = corner(radii[2], bw.right, bw.bottom);
    padding.corner[GSK_CORNER_BOTTOM_LEFT] = corner(radii[3], bw.left, bw.bottom);
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
      if (!it->inset || !visible(it->rgba)) continue;
      const GdkRGBA color = rgba_of(it->rgba);
      gtk_snapshot_append_inset_shadow(snapshot, &padding, &color, it->dx, it->dy, it->spread,
                                       std::max(it->blur, 0.0f));
    }
  }
}

void stroke_with_radii(GtkSnapshot* snapshot, const graphene_rect_t& rect, const std::array<float, 4>& radii,
                       LineStyle style, const GdkRGBA& color, float width) {
  stroke_rounded_rect(snapshot, rounded_rect_with_radii(rect, radii), style, color, width);
}

void paint_borders(const ViewState& s, GtkSnapshot* snapshot, float w, float h) {
  const EdgeInsets& bw = s.style->border_width;
  // Top, right, bottom, left is the order GTK's border node expects; the colours and the side loop
  // below use it too.
  const std::array<float, 4> widths{bw.top, bw.right, bw.bottom, bw.left};
  std::array<uint32_t, 4> colors{};
  for (int i = 0; i < 4; ++i) colors[i] = color_of(s.style->border_colors[i]);
  if (const auto& animated = s.overrides[kBorderOverrideIndex]) {
    // One animated colour replaces all four sides, including sides whose style has no colour.
    if (auto c = animated->as_color()) colors.fill(*c);
  }
  bool shown = false;
  for (int i = 0; i < 4; ++i) shown = shown || (widths[i] > 0 && visible(colors[i]));
  if (!shown) return;
  const std::array<float, 4> radii = corner_radii(s);
  if (s.style->border_style == LineStyle::Solid) {
    std::array<GdkRGBA, 4> rgba;
    for (int i = 0; i < 4; ++i) rgba[i] = rgba_of(colors[i]);
    const GskRoundedRect box = rounded_rect_with_radii(GRAPHENE_RECT_INIT(0, 0, w, h), radii);
    gtk_snapshot_append_border(snapshot, &box, widths.data(), rgba.data());
    return;
  }
  // A stroke is centred on its path, so the path moves inwards by half the width to keep the line
  // inside the box. Width 4 in a 100 × 50 box gives a 96 × 46 path at (2, 2), and radius 10
  // becomes 8.
  auto inset_stroke = [&](float bw_side) {
    const graphene_rect_t rect =
        GRAPHENE_RECT_INIT(bw_side / 2, bw_side / 2, std::max(w - bw_side, 0.0f), std::max(h - bw_side, 0.0f));
    std::array<float, 4> inner;
    for (int i = 0; i < 4; ++i) inner[i] = std::max(radii[i] - bw_side / 2, 0.0f);
    return std::pair{rect, inner};
  };
  // Equal sides share one stroke around the whole box, so a dash pattern is not cut at the
  // corners.
  const bool uniform = std::all_of(widths.begin(), widths.end(), [&](float x) { return x == widths[0]; }) &&
                       std::all_of(colors.begin(), colors.end(), [&](uint32_t c) { return c == colors[0]; });
  if (uniform) {
    auto [rect, inner] = inset_stroke(widths[0]);
    stroke_with_radii(snapshot, rect, inner, s.style->border_style, rgba_of(colors[0]), widths[0]);
    return;
  }
  // Each side stroked on its own, clipped to its trapezoid towards the centre.
  const float c = std::min(w, h) / 2;
  const float to_centre[4] = {c, c, c, c};
  const graphene_rect_t box = GRAPHENE_RECT_INIT(0, 0, w, h);
  for (int side = 0; side < 4; ++side) {
    if (!(widths[side] > 0) || !visible(colors[side])) continue;
    auto [rect, inner] = inset_stroke(widths[side]);
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &box);
    // The loop index becomes a compat::Side, so that enum has to count top, right, bottom, left
    // from 0. The clip is set before the path, which runs around the whole box and shows on this
    // side alone.
    compat::clip_to_side(cr, box, to_centre, static_cast<compat::Side>(side));
    compat::path_rounded_rect(cr, rect, inner.data());
    compat::stroke_current_path(cr, compat::StrokeStyle{static_cast<compat::LineKind>(s.style->border_style),
                                                        widths[side], rgba_of(colors[side])});
    // Each side has its own cairo node; destroying the context finishes its drawing.
    cairo_destroy(cr);
  }
}

void paint_outline(const ViewState& s, GtkSnapshot* snapshot, float w, float h) {
  const float ow = s.style->outline_width;
  const uint32_t color = color_of(s.style->outline_color);
  if (!(ow > 0) || !visible(color)) return;
  // Distance from the box to the outline's outer edge. Offset 2 and width 3 give 5, so a 100 wide
  // box gets a 110 wide outline box at -5. A negative offset can shrink it to nothing, which the
  // size test below catches.
  const float grow = s.style->outline_offset + ow;
  const float ww = w + 2 * grow;
  const float hh = h + 2 * grow;
  if (!(ww > 0) || !(hh > 0)) return;
  const std::array<float, 4> radii = corner_radii(s);
  const GdkRGBA rgba = rgba_of(color);
  if (s.style->outline_style == LineStyle::Solid) {
    std::array<float, 4> r;
    // Rounded corners grow with the outline (8 becomes 13 for a growth of 5), but square ones stay
    // square.
    for (int i = 0; i < 4; ++i) r[i] = radii[i] > 0 ? std::max(radii[i] + grow, 0.0f) : 0;
    append_uniform_border(snapshot, rounded_rect_with_radii(GRAPHENE_RECT_INIT(-grow, -grow, ww, hh), r),
                          {ow, ow, ow, ow}, {rgba, rgba, rgba, rgba});
    return;
  }
  std::array<float, 4> r;
  // The stroke's path is the middle of the line, half a width inside the outer edge. With growth 5
  // and width 3, radius 8 becomes 11.5 and the path starts at -3.5.
  for (int i = 0; i < 4; ++i) r[i] = radii[i] > 0 ? std::max(radii[i] + grow - ow / 2, 0.0f) : 0;
  stroke_with_radii(snapshot, GRAPHENE_RECT_INIT(ow / 2 - grow, ow / 2 - grow, ww - ow, hh - ow), r,
                    s.style->outline_style, rgba, ow);
}

// A matrix as a transform that keeps its category: the software renderer
// draws only 2D transforms, and one made from a bare matrix counts as 3D.
void transform_by(GtkSnapshot* snapshot, const graphene_matrix_t& m) {
  if (!graphene_matrix_is_2d(&m)) {
    gtk_snapshot_transform_matrix(snapshot, &m);
    return;
  }
  double xx, yx, xy, yy, x0, y0;
  graphene_matrix_to_2d(&m, &xx, &yx, &xy, &yy, &x0, &y0);
  // A pure offset goes through translate, the simplest category, and skips the text form.
  if (xx == 1 && yx == 0 && xy == 0 && yy == 1) {
    const graphene_point_t offset = GRAPHENE_POINT_INIT(static_cast<float>(x0), static_cast<float>(y0));
    gtk_snapshot_translate(snapshot, &offset);
    return;
  }
  char text[192];
  // Parsing a 2D matrix() expression yields a transform marked as 2D. Nine significant digits are
  // enough to restore each float exactly.
  std::snprintf(text, sizeof text, "matrix(%.9g, %.9g, %.9g, %.9g, %.9g, %.9g)", xx, yx, xy, yy, x0, y0);
  GskTransform* t = nullptr;
  if (gsk_transform_parse(text, &t)) {
    gtk_snapshot_transform(snapshot, t);
  } else {
    gtk_snapshot_transform_matrix(snapshot, &m);
  }
  // The snapshot does not take over this reference. After a failed parse t is null, which the
  // unref accepts.
  gsk_transform_unref(t);
}

}  // namespace

// Spreads the packed bytes to the range 0 to 1: 0xFF000080 gives red 1 and alpha 128/255, about
// 0.5.
GdkRGBA rgba_of(uint32_t rgba) {
  return GdkRGBA{static_cast<float>(rgba >> 24) / 255.0f, static_cast<float>((rgba >> 16) & 0xff) / 255.0f,
                 static_cast<float>((rgba >> 8) & 0xff) / 255.0f, static_cast<float>(rgba & 0xff) / 255.0f};
}

// Shrinks all radii by one common factor when two neighbours together exceed their side, so their
// proportions hold. Four radii of 30 in a 100 × 40 box: the height allows 40/60, so each becomes
// 20. The result is ordered top left, top right, bottom right, bottom left.
std::array<float, 4> scaled_corner_radii(const CornerRadii& r, float w, float h) {
  std::array<float, 4> radii{r.top_left, r.top_right, r.bottom_right, r.bottom_left};
  float f = 1;
  auto limit = [&](float length, float a, float b) {
    const float sum = a + b;
    // A side with no radii sets no limit, and this avoids a division by zero.
    if (!(sum > 0)) return;
    const float ratio = length / sum;
    if (!std::isnan(ratio)) f = std::min(f, ratio);
  };
  limit(w, radii[0], radii[1]);
  limit(h, radii[1], radii[2]);
  limit(w, radii[2], radii[3]);
  limit(h, radii[0], radii[3]);
  if (f < 1) {
    for (float& x : radii) x *= f;
  }
  return radii;
}

// Uses the frame stored in the view state, not the widget's current allocation.
std::array<float, 4> corner_radii(const ViewState& s) {
  return scaled_corner_radii(s.style->corner_radius, s.frame.width, s.frame.height);
}

GskRoundedRect rounded_rect_with_radii(const graphene_rect_t& rect, const std::array<float, 4>& radii) {
  graphene_size_t corners[4];
  for (int i = 0; i < 4; ++i) {
    const float r = std::max(radii[i], 0.0f);
    corners[i] = graphene_size_t{r, r};
  }
  GskRoundedRect out;
  gsk_rounded_rect_init(&out, &rect, &corners[0], &corners[1], &corners[2], &corners[3]);
  return out;
}

void stroke_rounded_rect(GtkSnapshot* snapshot, const GskRoundedRect& rect, LineStyle style, const GdkRGBA& color,
                         float width) {
  // Reads just the corner widths, so it expects circular corners as rounded_rect_with_radii builds
  // them; a differing corner height would be lost.
  const float radii[4] = {rect.corner[GSK_CORNER_TOP_LEFT].width, rect.corner[GSK_CORNER_TOP_RIGHT].width,
                          rect.corner[GSK_CORNER_BOTTOM_RIGHT].width, rect.corner[GSK_CORNER_BOTTOM_LEFT].width};
  compat::append_rounded_rect_stroke(snapshot, rect.bounds, radii,
                                     compat::StrokeStyle{static_cast<compat::LineKind>(style), width, color});
}

void append_uniform_border(GtkSnapshot* snapshot, const GskRoundedRect& rect, const std::array<float, 4>& widths,
                           const std::array<GdkRGBA, 4>& colors) {
  gtk_snapshot_append_border(snapshot, &rect, widths.data(), colors.data());
}

namespace {

// Whether the child, placed in its parent, still covers an area.
bool invertible_placement(GtkWidget* child, GtkWidget* parent) {
  graphene_matrix_t m;
  if (!gtk_widget_compute_transform(child, parent, &m)) return false;
  double xx, yx, xy, yy, x0, y0;
  if (graphene_matrix_is_2d(&m)) {
    graphene_matrix_to_2d(&m, &xx, &yx, &xy, &yy, &x0, &y0);
    // The determinant is the factor by which the area changes: scaling by 0.5 both ways gives
    // 0.25, scaling x to 0 gives 0. The finite test also rejects NaN and infinite entries.
    const double determinant = xx * yy - xy * yx;
    return std::isfinite(determinant) && std::abs(determinant) > 1e-12;
  }
  const float determinant = graphene_matrix_determinant(&m);
  return std::isfinite(determinant) && std::abs(determinant) > 1e-12f;
}

}  // namespace

void paint_view_children(VyxView* view, GtkSnapshot* snapshot) {
  GtkWidget* widget = GTK_WIDGET(view);
  // Read once to choose between normal painting and capture. Whether the target has been reached
  // is asked afresh below, since an earlier sibling's subtree may contain it.
  const CaptureMode mode = capture_mode();
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (VYX_IS_VIEW(child)) {
      bool transformed;
      {
        auto s = view_state(VYX_VIEW(child));
        // The frame already has a size but GTK has not allocated the widget yet, so the child
        // waits for its layout.
        if (gtk_widget_get_width(child) == 0 && gtk_widget_get_height(child) == 0 && s->frame.width >= 1 &&
            s->frame.height >= 1) {
          continue;
        }
        transformed = s->style->transform_count > 0 || s->animation;
      }
      // Scaled to nothing, a view shows nothing; drawn, it would put its
      // nodes under a matrix the software renderer cannot invert.
      if (transformed && !invertible_placement(child, widget)) continue;
    }
    // Normal painting lets GTK place the child and reuse its cached node. A capture paints child
    // views directly, because such a node could hold content that comes after the target.
    if (mode == CaptureMode::Idle) {
      gtk_widget_snapshot_child(widget, child, snapshot);
    } else if (VYX_IS_VIEW(child)) {
      // The direct path has to do what gtk_widget_snapshot_child would: skip undrawable children
      // and apply their placement.
      if (!gtk_widget_is_drawable(child)) continue;
      gtk_snapshot_save(snapshot);
      graphene_matrix_t m;
      if (gtk_widget_compute_transform(child, widget, &m)) transform_by(snapshot, m);
      paint_view_decoration(VYX_VIEW(child), snapshot);
      gtk_snapshot_restore(snapshot);
    } else if (capture_mode() != CaptureMode::TargetReached) {
      gtk_widget_snapshot_child(widget, child, snapshot);
    }
  }
}

void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) {
  GtkWidget* widget = GTK_WIDGET(view);
  CaptureMode mode;
  {
    // Borrowed mutably because meeting the target changes the mode. The block ends before any
    // painting, since the children borrow the same cell.
    auto capture = capture_state().borrow_mut();
    if (capture->mode == CaptureMode::TargetReached) return;
    if (capture->mode == CaptureMode::Capturing && capture->target.get() == widget) {
      capture->mode = CaptureMode::TargetReached;
      return;
    }
    mode = capture->mode;
  }

  float w;
  float h;
  float opacity;
  {
    auto s = view_state(view);
    // These exits come before the first push, so they leave nothing to pop.
    if (s->style->hidden || !backface_shown(*s)) return;
    opacity = effective_opacity(*s);
    if (!(opacity > 0)) return;
    w = s->frame.width;
    h = s->frame.height;
  }
  if (opacity < 1) gtk_snapshot_push_opacity(snapshot, opacity);

  // The number of nodes the filters pushed, kept so the end of the method can pop exactly as many.
  int filter_pushes;
  {
    auto s = view_state(view);
    filter_pushes = push_view_filters(snapshot, s->style->filters);
  }

  // A capture leaves the repaint flag and phase alone, so a requested repaint still reaches the
  // next normal frame.
  if (mode == CaptureMode::Idle) {
    bool marker;
    bool phase;
    {
      auto s = view_state_mut(view);
      // An exclusive or: a forced repaint flips the phase, otherwise it stays. Phase 1 with a
      // request becomes 0, without one it remains 1.
      s->repaint_phase = (s->repaint_phase != 0) != s->force_repaint ? 1 : 0;
      s->force_repaint = false;
      phase = s->repaint_phase != 0;
      marker = s->text_layout || s->animation;
    }
    // Bounds that differ from the last frame's make GTK take a new node.
    if (marker) {
      // The phase picks one of two margins around the box: for a width of 100 the transparent
      // rectangle is 104 or 104.03125 wide.
      const float p = phase ? 2.015625f : 2.0f;
      const GdkRGBA clear{0, 0, 0, 0};
      const graphene_rect_t rect = GRAPHENE_RECT_INIT(-p, -p, w + 2 * p, h + 2 * p);
      gtk_snapshot_append_color(snapshot, &clear, &rect);
    }
  }

  bool rounded_clip;
  bool has_canvas;
  {
    auto s = view_state(view);
    if (w > 0 && h > 0) paint_box(widget, *s, snapshot, w, h);
    rounded_clip = s->style->clip || kind_clips(s->kind);
    has_canvas = s->canvas != nullptr;
    // A rounded clip stays pushed over children and scroll overlays. The plain clip covers the
    // view's own content and is popped before the children, which may then extend beyond the box.
    if (rounded_clip) {
      const GskRoundedRect box = rounded_rect_with_radii(GRAPHENE_RECT_INIT(0, 0, w, h), corner_radii(*s));
      gtk_snapshot_push_rounded_clip(snapshot, &box);
    } else {
      const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, w, h);
      gtk_snapshot_push_clip(snapshot, &rect);
    }
  }

  paint_shader_background(view, snapshot);
  snapshot_text_effects(view, snapshot);
  const float scale = widget_scale(widget);
  paint_image_content(view, snapshot, scale);
  if (has_canvas) paint_canvas(view, snapshot, scale);
  if (!rounded_clip) gtk_snapshot_pop(snapshot);

  bool frame;
  {
    auto s = view_state(view);
    frame = shader_replaces_children(*s);
  }
  // The shader frame is tried just when it is meant to replace the children; if it cannot be
  // painted, the children are drawn after all.
  if (!frame || !paint_shader_frame(view, snapshot)) paint_view_children(view, snapshot);

  // Asked again because the children may have met the target. Overlays, borders and outline come
  // later in paint order and are then left out, but the rounded clip still needs its pop.
  if (capture_mode() != CaptureMode::TargetReached) {
    paint_scroll_overlays(view, snapshot);
    // Popped before borders and outline, as the outline can lie outside the box.
    if (rounded_clip) gtk_snapshot_pop(snapshot);
    if (w > 0 && h > 0) {
      auto s = view_state(view);
      paint_borders(*s, snapshot, w, h);
      paint_outline(*s, snapshot, w, h);
    }
  } else if (rounded_clip) {
    gtk_snapshot_pop(snapshot);
  }

  // Undone in reverse order of the pushes: filters first, then opacity.
  for (int i = 0; i < filter_pushes; ++i) gtk_snapshot_pop(snapshot);
  if (opacity < 1) gtk_snapshot_pop(snapshot);
}

void paint_scroll_overlays(VyxView* view, GtkSnapshot* snapshot) {
  auto s = view_state(view);
  if (!s->scroll) return;
  const ScrollState& sc = *s->scroll;
  const float w = s->frame.width;
  const float h = s->frame.height;
  // A dark scroll state gets light marks, and the other way round.
  const bool light = sc.dark;

  const float y = sc.offset_y;
  // The refresh spinner belongs to vertical views pulled past their top, which is a negative
  // offset, and is left out when refresh_offset is set.
  if (!sc.horizontal && y < 0 && !sc.config.refresh_offset &&
      (sc.refreshing || s->event_mask.has(ViewEventKind::Refresh))) {
    const float t = sc.refreshing ? 1.0f : std::min(-y / kRefreshPullThreshold, 1.0f);
    // Petals appear with the pull: half the threshold gives t = 0.5 and 4 of 8 petals. While
    // refreshing, all 8 show.
    const int n = std::min(static_cast<int>(std::ceil(8 * t)), 8);
    const float g = light ? 1.0f : 0.25f;
    // Follows the pull: with no top inset and an offset of -60, the centre is 32 below the view's
    // top edge.
    const graphene_point_t centre = GRAPHENE_POINT_INIT(w / 2, sc.config.insets.top - y - 28);
    const auto k = static_cast<uint32_t>(sc.spinner_angle / (std::numbers::pi_v<float> / 4));
    for (int i = 0; i < n; ++i) {
      // Petal k is fully opaque and those behind it fade. With k = 2, petal 1 gets 0.89375; petal
      // 3 wraps around in unsigned arithmetic to 7 steps and gets 0.25625. The wrap is exact
      // because 8 divides 2^32.
      const float alpha = t < 1 ? 0.8f : 1 - 0.10625f * static_cast<float>((k - static_cast<uint32_t>(i)) % 8);
      gtk_snapshot_save(snapshot);
      gtk_snapshot_translate(snapshot, &centre);
      gtk_snapshot_rotate(snapshot, static_cast<float>(i) * 45);
      // An upright pill from 10 to 4.5 above the centre; the rotation places it on the ring.
      const GskRoundedRect petal =
          rounded_rect_with_radii(GRAPHENE_RECT_INIT(-1.25f, -10, 2.5f, 5.5f), {1.25f, 1.25f, 1.25f, 1.25f});
      gtk_snapshot_push_rounded_clip(snapshot, &petal);
      const GdkRGBA color{g, g, g, alpha};
      gtk_snapshot_append_color(snapshot, &color, &petal.bounds);
      gtk_snapshot_pop(snapshot);
      gtk_snapshot_restore(snapshot);
    }
  }

  const float o = sc.indicator_opacity;
  if (!(o > 0)) return;
  const std::optional<graphene_rect_t> rect = scroll_indicator_rect(sc, w, h);
  if (!rect) return;
  const GdkRGBA color = light ? GdkRGBA{1, 1, 1, 0.55f * o} : GdkRGBA{0, 0, 0, 0.45f * o};
  const GskRoundedRect bar = rounded_rect_with_radii(*rect, {1.5f, 1.5f, 1.5f, 1.5f});
  gtk_snapshot_push_rounded_clip(snapshot, &bar);
  gtk_snapshot_append_color(snapshot, &color, &bar.bounds);
  gtk_snapshot_pop(snapshot);
}

}  // namespace vyx::host
