#include "host/decor/gradient.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "host/gtk/gtk_ptr.hpp"
#include "common/cell/borrow_cell.hpp"

namespace vyx::host {

namespace {

// Reused by every layer painted on the thread; they only grow.
struct GradientBuffers {
  std::vector<ColorStop> stops;
  std::vector<ColorStop> expanded;
  std::vector<ColorStop> normalized;
  std::vector<GskColorStop> gsk;
};

corvanta::BorrowCell<GradientBuffers>& buffers() {
  static thread_local corvanta::BorrowCell<GradientBuffers> cell{"gradient buffers"};
  return cell;
}

uint8_t channel(uint32_t rgba, int shift) { return static_cast<uint8_t>(rgba >> shift); }

uint32_t color_at(uint32_t from, uint32_t to, float fraction) {
  uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const float a = channel(from, shift);
    const float b = channel(to, shift);
    const long v = std::lround(a + (b - a) * fraction);
    out |= static_cast<uint32_t>(std::clamp(v, 0L, 255L)) << shift;
  }
  return out;
}

void to_gsk(const std::vector<ColorStop>& stops, std::vector<GskColorStop>& out) {
  out.clear();
  for (const auto& [rgba, offset] : stops) {
    out.push_back(GskColorStop{offset, GdkRGBA{channel(rgba, 24) / 255.0f, channel(rgba, 16) / 255.0f,
                                               channel(rgba, 8) / 255.0f, channel(rgba, 0) / 255.0f}});
  }
}

}  // namespace

void borrow_transparent_hues(std::vector<ColorStop>& stops) {
  const std::size_t n = stops.size();
  for (std::size_t i = 0; i < n; ++i) {
    if ((stops[i].first & 0xff) != 0) continue;
    std::optional<uint32_t> donor;
    for (std::size_t k = i + 1; k < n && !donor; ++k) {
      if (stops[k].first & 0xff) donor = stops[k].first;
    }
    for (std::size_t k = i; k-- > 0 && !donor;) {
      if (stops[k].first & 0xff) donor = stops[k].first;
    }
    if (donor) stops[i].first = *donor & 0xffffff00u;
  }
}

void normalize_stops(const std::vector<ColorStop>& stops, float start, float end, std::vector<ColorStop>& out) {
  out.clear();
  const float span = std::max(end - start, 1.1920929e-7f);
  auto position = [&](float offset) { return (offset - start) / span; };
  bool cut_before_first = false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const float t = position(stops[i].second);
    if (i == 0) {
      if (t > 1) {
        cut_before_first = true;
        break;
      }
      if (t >= 0) out.push_back({stops[i].first, t});
      continue;
    }
    const float u = position(stops[i - 1].second);
    const uint32_t prev = stops[i - 1].first;
    auto at = [&](float x) { return color_at(prev, stops[i].first, (x - u) / (t - u)); };
    if (t > 1) {
      if (u < 1) {
        if (u < 0) out.push_back({at(0), 0});
        out.push_back({at(1), 1});
      }
      break;
    }
    if (t < 0) continue;
    if (u < 0 && t > 0) out.push_back({at(0), 0});
    out.push_back({stops[i].first, t});
  }
  if (out.size() >= 2) {
    for (auto& s : out) s.second = std::clamp(s.second, 0.0f, 1.0f);
    return;
  }
  uint32_t solid = 0;
  if (out.size() == 1) {
    solid = out.front().first;
  } else if (!stops.empty()) {
    solid = cut_before_first || stops.front().second > end ? stops.front().first : stops.back().first;
  }
  out.assign({{solid, 0.0f}, {solid, 1.0f}});
}

void paint_gradient_layer(GtkSnapshot* snapshot, const GradientLayer& layer, float width, float height) {
  auto buf = buffers().borrow_mut();
  gradient_stops(layer, width, height, buf->stops);
  borrow_transparent_hues(buf->stops);
  const std::size_t n = buf->stops.size();
  if (n == 0) return;
  const float first = buf->stops.front().second;
  const float last = buf->stops.back().second;
  const bool repeats = layer.repeating && last - first > 0.0001f;
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);

  switch (layer.kind) {
    case GradientKind::Linear: {
      const float a = gradient_angle(layer, width, height);
      const float s = std::sin(a);
      const float c = std::cos(a);
      const float start = repeats ? first : std::min(first, 0.0f);
      const float end = repeats ? last : std::max(last, 1.0f);
      normalize_stops(buf->stops, start, end, buf->normalized);
      to_gsk(buf->normalized, buf->gsk);
      const float length = std::fabs(width * s) + std::fabs(height * c);
      const float p0x = width / 2 - s * length / 2;
      const float p0y = height / 2 + c * length / 2;
      const float dx = s * length;
      const float dy = -c * length;
      const graphene_point_t from = GRAPHENE_POINT_INIT(p0x + start * dx, p0y + start * dy);
      const graphene_point_t to = GRAPHENE_POINT_INIT(p0x + end * dx, p0y + end * dy);
      if (repeats) {
        gtk_snapshot_append_repeating_linear_gradient(snapshot, &bounds, &from, &to, buf->gsk.data(), buf->gsk.size());
      } else {
        gtk_snapshot_append_linear_gradient(snapshot, &bounds, &from, &to, buf->gsk.data(), buf->gsk.size());
      }
      break;
    }
    case GradientKind::Radial: {
      const float cx = width * layer.center_x;
      const float cy = height * layer.center_y;
      const auto [rx, ry] = radial_radii(layer, width, height);
      const float start = repeats ? std::max(first, 0.0f) : 0.0f;
      const float end = repeats ? last : std::max(last, 1.0f);
      if (!(start < end)) break;
      normalize_stops(buf->stops, start, end, buf->normalized);
      to_gsk(buf->normalized, buf->gsk);
      const graphene_point_t center = GRAPHENE_POINT_INIT(cx, cy);
      const float hr = std::max(rx * end, 0.01f);
      const float vr = std::max(ry * end, 0.01f);
      if (repeats) {
        RenderNodePtr node(gsk_repeating_radial_gradient_node_new(&bounds, &center, hr, vr, start / end, 1,
                                                                  buf->gsk.data(), buf->gsk.size()));
        gtk_snapshot_append_node(snapshot, node.get());
      } else {
        gtk_snapshot_append_radial_gradient(snapshot, &bounds, &center, hr, vr, start / end, 1, buf->gsk.data(),
                                            buf->gsk.size());
      }
      break;
    }
    case GradientKind::Conic: {
      const graphene_point_t center = GRAPHENE_POINT_INIT(width * layer.center_x, height * layer.center_y);
      const float rotation = layer.conic_angle * 57.29578f;
      if (repeats) {
        constexpr std::size_t kMaxStops = 512;
        const float period = last - first;
        buf->expanded.clear();
        if (n <= kMaxStops) {
          for (long k = static_cast<long>(std::floor(-first / period)) - 1;
               first + static_cast<float>(k) * period <= 1 && buf->expanded.size() + n <= kMaxStops; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
              buf->expanded.push_back({buf->stops[i].first, buf->stops[i].second + static_cast<float>(k) * period});
            }
          }
        }
        normalize_stops(buf->expanded, 0, 1, buf->normalized);
      } else {
        normalize_stops(buf->stops, 0, 1, buf->normalized);
      }
      to_gsk(buf->normalized, buf->gsk);
      gtk_snapshot_append_conic_gradient(snapshot, &bounds, &center, rotation, buf->gsk.data(), buf->gsk.size());
      break;
    }
  }
}

}  // namespace vyx::host
