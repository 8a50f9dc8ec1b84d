#include "host/decor/scroll_indicator.hpp"

namespace vyx::host {

std::optional<vyx::ScrollThumb> scroll_indicator_thumb(const ScrollState& s, float width, float height) {
  if (!s.indicator_enabled || !s.config.scroll_enabled) return std::nullopt;
  const float viewport = s.horizontal ? width : height;
  const float content = axis_content_length(s) + leading_inset(s) + trailing_inset(s);
  return vyx::scroll_thumb(viewport, content, axis_offset(s), s.horizontal && s.mirrored);
}

std::optional<graphene_rect_t> scroll_indicator_rect(const ScrollState& s, float width, float height) {
  const std::optional<vyx::ScrollThumb> thumb = scroll_indicator_thumb(s, width, height);
  if (!thumb) return std::nullopt;
  constexpr float kThickness = vyx::kScrollIndicatorThickness;
  constexpr float kGap = vyx::kScrollIndicatorGap;
  if (s.horizontal) return GRAPHENE_RECT_INIT(thumb->start, height - kGap - kThickness, thumb->length, kThickness);
  return GRAPHENE_RECT_INIT(width - kGap - kThickness, thumb->start, kThickness, thumb->length);
}

}  // namespace vyx::host
