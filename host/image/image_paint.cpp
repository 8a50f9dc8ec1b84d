/*
 * Works out where an image lies inside its view and records the drawing into a GTK snapshot.
 * paint_image_content chooses the textures, placeholder first and main image over it, and passes
 * each to paint_image_texture. That function asks image_content_rect for the snapped rectangle and
 * wraps the texture in clip, blur and tint nodes as needed. Each push onto the snapshot must meet
 * its pop under the same condition, or later drawing lands in the wrong node.
 */
#include "host/image/image_paint.hpp"

#include <algorithm>
#include <cmath>

#include "host/vyx_view.hpp"
#include "vyx/image/image_source.hpp"

namespace vyx::host {

namespace {

// Turns a position into a distance from the leading edge. With 100 of free space, unit 2 and value
// 0.5 give 50, and a plain 10 counted from the end gives 90. Free space is negative when the image
// overflows: -40 at 0.5 gives -20, which centres it.
float offset_along(const PositionComponent& position, float free_space) {
  float offset = position.value;
  if (position.unit == 1) offset = position.value * 16;
  else if (position.unit == 2) offset = position.value * free_space;
  return position.from_end ? free_space - offset : offset;
}

// Rounds to the nearest multiple of 1/d: 10.3 at d = 2 becomes round(20.6) / 2 = 10.5.
float snap(float value, float d) { return float(std::round(double(value) * d) / d); }

}  // namespace

graphene_rect_t image_content_rect(const ImageState& image, const ImageSize& size,
                                   const std::optional<ImageSource>& source, float view_width, float view_height,
                                   float scale) {
  float w = 0;
  float h = 0;
  // A size given by the source wins if both sides are positive, then a size in points. A pixel
  // size is divided by the source's scale, so 300 by 200 pixels at scale 2 count as 150 by 100
  // points.
  if (source && source->size && source->size->first > 0 && source->size->second > 0) {
    w = source->size->first;
    h = source->size->second;
  } else if (const auto* points = std::get_if<PointSize>(&size)) {
    w = points->width;
    h = points->height;
  } else {
    const auto& pixels = std::get<PixelSize>(size);
    const double s = source ? vyx::image::source_scale(*source) : 1.0;
    w = float(pixels.width / s);
    h = float(pixels.height / s);
  }
  const float W = view_width;
  const float H = view_height;
  graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, W, H);
  // An image without a positive width and height fills the view, which also avoids dividing by
  // zero below.
  if (image.fit != vyx::image::kFitFill && w > 0 && h > 0) {
    float s = 1;
    // For a 200 by 100 image in a 100 by 100 view, contain takes min(0.5, 1) and gives 100 by 50.
    // The default takes the maximum, 1, and leaves 200 by 100 with a horizontal free space of
    // -100.
    switch (image.fit) {
      case vyx::image::kFitContain: s = std::min(W / w, H / h); break;
      case vyx::image::kFitNone: s = 1; break;
      case vyx::image::kFitScaleDown: s = std::min({W / w, H / h, 1.0f}); break;
      default: s = std::max(W / w, H / h); break;
    }
    const float cw = w * s;
    const float ch = h * s;
    rect = GRAPHENE_RECT_INIT(offset_along(image.position_x, W - cw), offset_along(image.position_y, H - ch), cw, ch);
  }
  const float d = scale > 0 ? scale : 1;
  // The edges are snapped, not the size, so both sides land on device pixels. At scale 1, an
  // origin of 10.3 and a width of 20.4 give edges 10 and 31, hence a width of 21.
  const float left = snap(rect.origin.x, d);
  const float top = snap(rect.origin.y, d);
  const float right = snap(rect.origin.x + rect.size.width, d);
  const float bottom = snap(rect.origin.y + rect.size.height, d);
  return GRAPHENE_RECT_INIT(left, top, right - left, bottom - top);
}

void paint_image_texture(GtkSnapshot* snapshot, const ViewState& view, const ImageState& image, GdkTexture* texture,
                         const ImageSize& size, const std::optional<ImageSource>& source, float scale) {
  if (!texture) return;
  const float W = view.frame.width;
  const float H = view.frame.height;
  graphene_rect_t rect = image_content_rect(image, size, source, W, H, scale);
  // A texture stretched to nothing would be drawn under a scale of zero,
  // which the software renderer cannot invert.
  if (!(rect.size.width > 0 && rect.size.height > 0)) return;

  const float r = image.blur_radius;
  if (r > 0) {
    const graphene_rect_t frame = GRAPHENE_RECT_INIT(0, 0, W, H);
    graphene_rect_t clip;
    // The clip is taken before the rectangle is enlarged, so the blur stays within the image's
    // visible part.
    if (!graphene_rect_intersection(&frame, &rect, &clip)) clip = rect;
    gtk_snapshot_push_clip(snapshot, &clip);
    gtk_snapshot_push_blur(snapshot, r);
    // Enlarged so that the blur's faded edges fall outside the clip.
    rect = GRAPHENE_RECT_INIT(rect.origin.x - 2 * r, rect.origin.y - 2 * r, rect.size.width + 4 * r,
                              rect.size.height + 4 * r);
  }

  const OptionalColor& tint = view.style->tint_color;
  auto append = [&] {
#if GTK_CHECK_VERSION(4, 10, 0)
    // Trilinear filtering is used only when the texture exceeds twice the device pixels in both
    // directions. At scale 2, a rectangle 100 points wide needs a texture wider than 400.
    const float k = 2 * std::max(scale, 1.0f);
    if (gdk_texture_get_width(texture) > k * rect.size.width && gdk_texture_get_height(texture) > k * rect.size.height) {
      gtk_snapshot_append_scaled_texture(snapshot, texture, GSK_SCALING_FILTER_TRILINEAR, &rect);
      return;
    }
#endif
    gtk_snapshot_append_texture(snapshot, texture, &rect);
  };
  if (tint.present) {
    // The colour is packed with red in the top byte and alpha in the lowest: 0xff000080 gives red
    // 1, green 0, blue 0 and alpha 128/255, about 0.5.
    const float red = float((tint.rgba >> 24) & 0xff) / 255;
    const float green = float((tint.rgba >> 16) & 0xff) / 255;
    const float blue = float((tint.rgba >> 8) & 0xff) / 255;
    const float alpha = float(tint.rgba & 0xff) / 255;
    // Older GTK has no mask node: a colour matrix makes every pixel the tint
    // colour with the tint's alpha times the image's own.
    const float values[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, alpha};
    graphene_matrix_t matrix;
    graphene_matrix_init_from_float(&matrix, values);
    graphene_vec4_t offset;
    // The alpha offset is 0, so transparent pixels stay transparent; a pixel of alpha 0.5 under a
    // tint of alpha 0.5 ends at 0.25.
    graphene_vec4_init(&offset, red, green, blue, 0);
    gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
    append();
    gtk_snapshot_pop(snapshot);
  } else {
    append();
  }

  if (r > 0) {
    // Closes the blur, then the clip.
    gtk_snapshot_pop(snapshot);
    gtk_snapshot_pop(snapshot);
  }
}

void paint_image_content(VyxView* view, GtkSnapshot* snapshot, float scale) {
  auto s = view_state(view);
  const ImageState* image = s->image.get();
  if (!image) return;
  if (image->placeholder_image && (image->fade != FadePhase::None || !image->main_image)) {
    paint_image_texture(snapshot, *s, *image, image->placeholder_image->texture.get(), image->placeholder_image->size,
                        image->placeholder_source, scale);
  }
  if (!image->main_image) return;
  GdkTexture* texture = image->main_image->texture.get();
  // An index beyond the frame list falls back to the main image's own texture.
  if (image->animation && image->animation->frames &&
      image->animation->frame_index < image->animation->frames->textures.size()) {
    texture = image->animation->frames->textures[image->animation->frame_index].get();
  }
  const bool fading = image->fade != FadePhase::None;
  // Before the first fade tick the opacity is 0, and only the placeholder, if there is one, is
  // drawn.
  if (fading && image->fade_opacity <= 0) return;
  const bool partial = fading && image->fade_opacity < 1;
  if (partial) gtk_snapshot_push_opacity(snapshot, image->fade_opacity);
  paint_image_texture(snapshot, *s, *image, texture, image->main_image->size, image->main_source, scale);
  if (partial) gtk_snapshot_pop(snapshot);
}

}  // namespace vyx::host
