#include "host/decor/manual_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/decor/decor.hpp"

namespace vyx::host {

namespace {

void path_rounded(cairo_t* cr, const GskRoundedRect& r) {
  const double x = r.bounds.origin.x;
  const double y = r.bounds.origin.y;
  const double w = r.bounds.size.width;
  const double h = r.bounds.size.height;
  auto corner = [&](double cx, double cy, const graphene_size_t& size, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, size.width, size.height);
    cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr);
  };
  const auto& tl = r.corner[GSK_CORNER_TOP_LEFT];
  const auto& tr = r.corner[GSK_CORNER_TOP_RIGHT];
  const auto& br = r.corner[GSK_CORNER_BOTTOM_RIGHT];
  const auto& bl = r.corner[GSK_CORNER_BOTTOM_LEFT];
  cairo_new_sub_path(cr);
  if (tr.width > 0 && tr.height > 0) corner(x + w - tr.width, y + tr.height, tr, -M_PI / 2); else cairo_line_to(cr, x + w, y);
  if (br.width > 0 && br.height > 0) corner(x + w - br.width, y + h - br.height, br, 0); else cairo_line_to(cr, x + w, y + h);
  if (bl.width > 0 && bl.height > 0) corner(x + bl.width, y + h - bl.height, bl, M_PI / 2); else cairo_line_to(cr, x, y + h);
  if (tl.width > 0 && tl.height > 0) corner(x + tl.width, y + tl.height, tl, M_PI); else cairo_line_to(cr, x, y);
  cairo_close_path(cr);
}

void box_pass(std::vector<float>& v, std::vector<float>& tmp, int w, int h, int radius, bool horizontal) {
  if (radius <= 0) return;
  const int len = horizontal ? w : h;
  const int lines = horizontal ? h : w;
  const float norm = 1.0f / static_cast<float>(2 * radius + 1);
  tmp.resize(v.size());
  for (int line = 0; line < lines; ++line) {
    auto at = [&](int i) -> float& {
      return horizontal ? v[static_cast<std::size_t>(line) * w + i] : v[static_cast<std::size_t>(i) * w + line];
    };
    auto out = [&](int i) -> float& {
      return horizontal ? tmp[static_cast<std::size_t>(line) * w + i] : tmp[static_cast<std::size_t>(i) * w + line];
    };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < len) ? at(i) : 0;
    for (int i = 0; i < len; ++i) {
      out(i) = sum * norm;
      const int add = i + radius + 1;
      const int drop = i - radius;
      if (add < len) sum += at(add);
      if (drop >= 0) sum -= at(drop);
    }
  }
  v.swap(tmp);
}

}  // namespace

void blur_coverage(std::vector<float>& values, int w, int h, float sigma) {
  if (!(sigma > 0)) return;
  // Box width for three passes that approximate a gaussian of sigma.
  const int d = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  const int radius = std::max(d / 2, 1);
  std::vector<float> tmp;
  for (int pass = 0; pass < 3; ++pass) {
    box_pass(values, tmp, w, h, radius, true);
    box_pass(values, tmp, w, h, radius, false);
  }
}

void append_manual_outer_shadow(GtkSnapshot* snapshot, const GskRoundedRect& border_box, const BoxShadow& shadow,
                                float scale) {
  GskRoundedRect shape = border_box;
  gsk_rounded_rect_offset(&shape, shadow.dx, shadow.dy);
  if (shadow.spread != 0) gsk_rounded_rect_shrink(&shape, -shadow.spread, -shadow.spread, -shadow.spread, -shadow.spread);
  const float blur = std::max(shadow.blur, 0.0f);
  // GSK's blur radius is twice the gaussian's sigma; three sigmas cover it.
  const float sigma = blur / 2;
  graphene_rect_t bounds;
  graphene_rect_inset_r(&shape.bounds, -3 * sigma, -3 * sigma, &bounds);
  if (!(bounds.size.width > 0) || !(bounds.size.height > 0)) return;

  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  // Keep only what lies outside the border box.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  path_rounded(cr, border_box);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  const GdkRGBA color = rgba_of(shadow.rgba);
  gdk_cairo_set_source_rgba(cr, &color);
  if (!(blur > 0)) {
    path_rounded(cr, shape);
    cairo_fill(cr);
    cairo_destroy(cr);
    return;
  }
  const float s = std::max(scale, 1.0f);
  const int w = std::max(static_cast<int>(std::ceil(bounds.size.width * s)), 1);
  const int h = std::max(static_cast<int>(std::ceil(bounds.size.height * s)), 1);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  {
    cairo_t* m = cairo_create(mask);
    cairo_scale(m, s, s);
    cairo_translate(m, -bounds.origin.x, -bounds.origin.y);
    path_rounded(m, shape);
    cairo_set_source_rgba(m, 0, 0, 0, 1);
    cairo_fill(m);
    cairo_destroy(m);
  }
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  std::vector<float> coverage(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) coverage[static_cast<std::size_t>(y) * w + x] = data[y * stride + x] / 255.0f;
  }
  blur_coverage(coverage, w, h, sigma * s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      data[y * stride + x] =
          static_cast<unsigned char>(std::clamp(std::lround(coverage[static_cast<std::size_t>(y) * w + x] * 255), 0L, 255L));
    }
  }
  cairo_surface_mark_dirty(mask);
  cairo_surface_set_device_scale(mask, s, s);
  cairo_mask_surface(cr, mask, bounds.origin.x, bounds.origin.y);
  cairo_surface_destroy(mask);
  cairo_destroy(cr);
}

}  // namespace vyx::host
