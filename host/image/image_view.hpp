#pragma once
// Image views: their per-view state, the image update operation, the loads
// of the main image and the placeholder, re-decodes at new sizes, fade-ins
// and the load events.

#include <cstdint>
#include <memory>
#include <optional>

#include "host/image/image_animation.hpp"
#include "host/image/image_loading.hpp"
#include "host/image/image_types.hpp"
#include "vyx/protocol/image.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

struct ShownImage {
  Texture texture;
  std::shared_ptr<const AnimationFrames> frames;
  ImageSize size;
};

enum class FadePhase : uint8_t { None, NotStarted, Running };

struct ImageState {
  ImageState() = default;
  ImageState(const ImageState&) = delete;
  ImageState& operator=(const ImageState&) = delete;
  // Releasing the view cancels its loads.
  ~ImageState();

  std::optional<ImageTask> main_task;
  std::optional<ImageTask> placeholder_task;
  FadePhase fade = FadePhase::None;
  int64_t fade_start = 0;  // frame time, microseconds
  int64_t fade_duration = 0;
  std::optional<AnimationState> animation;
  std::optional<float> fade_in_ms;
  PositionComponent position_x;
  PositionComponent position_y;
  std::optional<ImageSource> placeholder_source;
  float blur_radius = 0;
  std::optional<ShownImage> main_image;
  std::optional<ShownImage> placeholder_image;
  std::optional<ImageSource> main_source;
  vyx::image::CacheHandle main_cache_handle;
  vyx::image::CacheHandle placeholder_cache_handle;
  uint64_t generation = 0;
  float fade_opacity = 0;
  bool idle_load_scheduled = false;
  bool map_handlers_connected = false;
  uint8_t fit = vyx::image::kFitCover;
  // The surface of the last image update, for re-decodes the applier asks for.
  std::weak_ptr<Surface> surface;
};

void create_image_state(VyxView* view);
void update_image_view(Surface& surface, VyxView* view, const ImageProps& props,
                       const std::optional<ImageSource>& source, uint8_t fit);
void load_view_images(Surface& surface, VyxView* view);
void update_image_resolution(Surface& surface, VyxView* view);
// The same, for the surface of the view's last image update.
void update_image_resolution(VyxView* view);
// Every image view in the widget's subtree, depth first.
void refresh_images_for_scale(Surface& surface, GtkWidget* widget);

// The request a view's loads use: its layout size, its device scale, its fit.
LoadRequest view_load_request(VyxView* view);

// Repaints the view's content: force-repaint flag, draw, backdrops.
void repaint_image_view(VyxView* view);

}  // namespace vyx::host
