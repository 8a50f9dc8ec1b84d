/*
 * Keeps the image state of a view in step with its props: it starts loads, takes in their results,
 * runs the fade and sends the load events. update_image_view records the props and starts loads at
 * once or, before the first layout, from one idle callback. Results return to the on_*_result
 * functions, which hold the view weakly and compare the generation they captured with the current
 * one. After a main result or a changed size, update_image_resolution may decode the image again.
 * State is borrowed in short scopes, and tasks are moved out of it so that cancelling them happens
 * afterwards.
 */
#include "host/image/image_view.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>

#include "host/gtk/glib_box.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"
#include "host/gtk/widget_tree.hpp"

namespace vyx::host {

namespace {

constexpr uint32_t kOnLoad = uint32_t(ViewEventKind::Load);
constexpr uint32_t kOnError = uint32_t(ViewEventKind::Error);
constexpr uint32_t kOnLoadStart = uint32_t(ViewEventKind::LoadStart);
constexpr uint32_t kOnProgress = uint32_t(ViewEventKind::Progress);
constexpr uint32_t kOnLoadEnd = uint32_t(ViewEventKind::LoadEnd);

// The callbacks go first and the cancel handle after them; an empty slot is left alone.
void cancel_task(std::optional<ImageTask>& task) {
  if (!task) return;
  cancel_image_task(*task);
  task.reset();  // releases its place in a shared decode
}

// What a pending callback holds of its view. Both references are weak, so a load keeps neither
// widget nor surface alive, and the generation tells whether the image state has moved on since.
struct ViewRef {
  WeakWidget widget;
  std::weak_ptr<Surface> surface;
  uint64_t generation = 0;
};

// Strong references for the length of one callback, so that neither widget nor surface can go away
// while events are emitted.
struct Alive {
  corvanta::glib::ObjectPtr<GtkWidget> widget;
  std::shared_ptr<Surface> surface;
  VyxView* view() const { return VYX_VIEW(widget.get()); }
};

std::optional<Alive> upgrade(const ViewRef& ref) {
  auto widget = ref.widget.get();
  auto surface = ref.surface.lock();
  if (!widget || !surface) return std::nullopt;
  return Alive{std::move(widget), std::move(surface)};
}

vyx::Value size_payload(const ImageSize& size) {
  auto [w, h] = vyx::image::whole_size(size);
  return vyx::Value(vyx::ValueObject{{"width", w}, {"height", h}});
}

gboolean fade_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  VyxView* view = VYX_VIEW(widget);
  // The state is in use elsewhere, so this frame is skipped and the next one tries again.
  if (view_state_busy(view)) return G_SOURCE_CONTINUE;
  bool running = false;
  {
    auto s = view_state_mut(view);
    ImageState* image = s->image.get();
    // Changing the source sets the phase to None, which ends the ticks of the old fade here.
    if (!image || image->fade == FadePhase::None) return G_SOURCE_REMOVE;
    const int64_t now = gdk_frame_clock_get_frame_time(clock);
    // The clock starts at the first tick rather than at the result, so the fade begins at opacity
    // 0 however late that frame comes.
    if (image->fade == FadePhase::NotStarted) {
      image->fade = FadePhase::Running;
      image->fade_start = now;
    }
    const double elapsed = double(now - image->fade_start);
    // Frame times are in microseconds: 50000 into a duration of 200000 gives 0.25. The lower bound
    // of 1 avoids dividing by zero when a tiny fade time was floored to 0.
    image->fade_opacity = float(std::min(elapsed / double(std::max<int64_t>(image->fade_duration, 1)), 1.0));
    if (image->fade_opacity >= 1) image->fade = FadePhase::None;
    running = image->fade_opacity < 1;
  }
  repaint_image_view(view);
  return running ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Takes in the outcome of a main load. `returned` is still false while load_image_view is on the
// stack, which marks a result served at once from the cache.
void on_main_result(const ViewRef& ref, const std::shared_ptr<bool>& returned, ImageResult result) {
  auto alive = upgrade(ref);
  if (!alive) return;
  VyxView* view = alive->view();
  GtkWidget* widget = alive->widget.get();
  std::optional<ImageTask> finished_task;
  std::optional<ImageTask> placeholder_task;
  bool fading = false;
  bool start_animation = false;
  EventMask mask;
  uint32_t node = 0;
  {
    auto s = view_state_mut(view);
    ImageState* image = s->image.get();
    if (!image || image->generation != ref.generation) return;
    mask = s->event_mask;
    node = s->node_id;
    // Moved to a local so that the finished task is destroyed after the state scope has closed.
    // The empty slot also lets a failed main image be tried again by the next load_view_images.
    finished_task = std::move(image->main_task);
    image->main_task.reset();
    if (!result) {
      log::warning(log::kImage, "image failed: " + result.error());
    } else {
      image->main_image = ShownImage{result->texture, result->frames, result->size};
      image->main_cache_handle = result->cache_handle;
      if (image->animation) stop_animation_timer(*image->animation);
      image->animation.reset();
      if (result->frames) {
        image->animation.emplace();
        image->animation->frames = result->frames;
        if (!image->map_handlers_connected) {
          connect_animation_map_handlers(view);
          image->map_handlers_connected = true;
        }
      }
      const float fade_ms = image->fade_in_ms.value_or(0);
      // Only a result that arrived later fades in; one from the cache is shown at full opacity
      // straight away.
      if (fade_ms > 0 && *returned) {
        image->fade_opacity = 0;
        image->fade = FadePhase::NotStarted;
        // Milliseconds become whole microseconds, so 250 gives 250000. Values beyond the int64_t
        // range are capped, because converting such a double is undefined.
        const double us = std::floor(double(fade_ms) * 1000.0);
        image->fade_duration = us >= double(std::numeric_limits<int64_t>::max())
                                   ? std::numeric_limits<int64_t>::max()
                                   : int64_t(us);
      } else {
        image->fade_opacity = 1;
        image->fade = FadePhase::None;
        // A main image shown at full opacity hides the need for a placeholder, so its load is
        // dropped. During a fade it is kept, since the placeholder is still drawn underneath.
        placeholder_task = std::move(image->placeholder_task);
        image->placeholder_task.reset();
      }
    }
    fading = image->fade != FadePhase::None;
    start_animation = image->animation && image->animation->timer_source == 0;
  }
  if (placeholder_task) cancel_image_task(*placeholder_task);
  if (fading) gtk_widget_add_tick_callback(widget, fade_tick, nullptr, nullptr);
  if (start_animation && gtk_widget_get_mapped(widget)) {
    // The state is borrowed anew and checked again, because cancelling the placeholder may have
    // run other code since the first scope.
    auto s = view_state_mut(view);
    if (s->image && s->image->animation) advance_animation_frame(*s->image->animation, widget);
  }
  repaint_image_view(view);
  Surface& surface = *alive->surface;
  if (!result) {
    // The events follow the state change and the repaint, so a handler sees the new image in
    // place. LoadEnd comes last, after success and failure alike.
    if (mask.has(kOnError)) emit_view_event(surface, node, kOnError, vyx::Value(result.error()));
  } else if (mask.has(kOnLoad)) {
    emit_view_event(surface, node, kOnLoad, size_payload(result->size));
  }
  if (mask.has(kOnLoadEnd)) emit_view_event(surface, node, kOnLoadEnd, vyx::Value());
  // The view may have been resized while the load ran, so the decoded size is compared with the
  // present frame.
  if (result) update_image_resolution(surface, view);
}

void on_placeholder_result(const ViewRef& ref, ImageResult result) {
  auto widget = ref.widget.get();
  if (!widget) return;
  VyxView* view = VYX_VIEW(widget.get());
  if (!result) {
    // The finished task stays, so the placeholder is not tried again until its source changes.
    log::warning(log::kImage, "image placeholder failed: " + result.error());
    return;
  }
  std::optional<ImageTask> finished_task;
  {
    auto s = view_state_mut(view);
    ImageState* image = s->image.get();
    if (image && image->generation == ref.generation) {
      image->placeholder_image = ShownImage{result->texture, result->frames, result->size};
      image->placeholder_cache_handle = result->cache_handle;
      // Moved out so that the task is destroyed outside the state scope.
      finished_task = std::move(image->placeholder_task);
      image->placeholder_task.reset();
    }
  }
  repaint_image_view(view);
}

// Swaps in a texture of another resolution. It sends no events and starts no fade, since the image
// itself is the same.
void on_redecode_result(const ViewRef& ref, ImageResult result) {
  auto widget = ref.widget.get();
  if (!widget) return;
  VyxView* view = VYX_VIEW(widget.get());
  std::optional<ImageTask> finished_task;
  {
    auto s = view_state_mut(view);
    ImageState* image = s->image.get();
    if (!image || image->generation != ref.generation) return;
    finished_task = std::move(image->main_task);
    image->main_task.reset();
    // A failed re-decode leaves the current image on show.
    if (!result) return;
    // A re-decode never starts or stops an animation; the same frame count
    // lets it continue on the new frames.
    std::shared_ptr<const AnimationFrames> frames = result->frames;
    if (image->animation) {
      // Equal counts keep the current frame index within the new list; otherwise the old frames
      // stay.
      if (frames && frames->textures.size() == image->animation->frames->textures.size()) {
        image->animation->frames = frames;
      } else {
        frames = image->animation->frames;
      }
    }
    image->main_image = ShownImage{result->texture, frames, result->size};
    image->main_cache_handle = result->cache_handle;
  }
  repaint_image_view(view);
}

struct IdleLoad {
  ViewRef ref;
};

gboolean run_idle_load(gpointer data) {
  const auto& idle = unbox<IdleLoad>(data).ref;
  auto alive = upgrade(idle);
  if (!alive) return G_SOURCE_REMOVE;
  {
    auto s = view_state_mut(alive->view());
    if (!s->image) return G_SOURCE_REMOVE;
    // Cleared before loading, so that a later update can schedule a new idle callback.
    s->image->idle_load_scheduled = false;
  }
  // A later update of the same batch moved the generation on but found this
  // idle scheduled already: the load is still due, and load_view_images
  // starts only loads that are missing.
  load_view_images(*alive->surface, alive->view());
  return G_SOURCE_REMOVE;
}

}  // namespace

// Cancelling removes the callbacks from the loader's maps, so no result is delivered for a state
// that is gone.
ImageState::~ImageState() {
  cancel_task(main_task);
  cancel_task(placeholder_task);
  if (animation) stop_animation_timer(*animation);
}

// Borrows the view state itself, so callers close their own state scope first.
void repaint_image_view(VyxView* view) {
  view_state_mut(view)->force_repaint = true;
  set_content_dirty(view, true);
  gtk_widget_queue_draw(GTK_WIDGET(view));
  view_hooks(view).invalidate_backdrops(view);
}

// Replaces any state the view already has; if that was the last reference to it, its destructor
// cancels the tasks it still held.
void create_image_state(VyxView* view) { view_state_mut(view)->image = std::make_shared<ImageState>(); }

LoadRequest view_load_request(VyxView* view) {
  LoadRequest request;
  {
    auto s = view_state(view);
    request.frame_width = s->frame.width;
    request.frame_height = s->frame.height;
    // Cover stands in for a view that has no image state.
    request.fit = s->image ? s->image->fit : vyx::image::kFitCover;
  }
  request.scale = widget_scale(GTK_WIDGET(view));
  request.still = false;
  request.priority_class = vyx::image::kClassImageView;
  return request;
}

// Stores the props and reloads only what changed. Fit, position, fade time and blur are taken over
// every time, so changing them alone repaints without dropping the image.
void update_image_view(Surface& surface, VyxView* view, const ImageProps& props,
                       const std::optional<ImageSource>& source, uint8_t fit) {
  std::optional<ImageTask> dropped_main;
  std::optional<ImageTask> dropped_placeholder;
  bool unchanged = false;
  bool laid_out = false;
  bool schedule_idle = false;
  uint64_t generation = 0;
  {
    auto s = view_state_mut(view);
    if (!s->image) s->image = std::make_shared<ImageState>();
    ImageState& image = *s->image;
    image.surface = surface.weak_from_this();
    const bool main_changed = !(source == image.main_source);
    const bool placeholder_changed = !(props.placeholder == image.placeholder_source);
    image.fit = fit;
    image.fade_in_ms = props.fade_in_ms;
    image.position_x = props.position_x;
    image.position_y = props.position_y;
    image.placeholder_source = props.placeholder;
    image.blur_radius = props.blur_radius;
    unchanged = !main_changed && !placeholder_changed;
    if (!unchanged) {
      // Callbacks created before this point carry an older number, and the result handlers store
      // nothing for them.
      ++image.generation;
      if (main_changed) {
        image.main_source = source;
        // The old image goes at once rather than when the new one arrives, so the placeholder
        // shows in between.
        image.main_image.reset();
        image.main_cache_handle = {};
        dropped_main = std::move(image.main_task);
        image.main_task.reset();
        image.fade = FadePhase::None;
        if (image.animation) stop_animation_timer(*image.animation);
        image.animation.reset();
      }
      if (placeholder_changed) {
        image.placeholder_image.reset();
        image.placeholder_cache_handle = {};
        dropped_placeholder = std::move(image.placeholder_task);
        image.placeholder_task.reset();
      }
    }
    // One positive side is enough to count as laid out.
    laid_out = s->frame.width > 0 || s->frame.height > 0;
    // The flag allows one pending idle callback per state, however many updates arrive before it
    // runs.
    if (!unchanged && !laid_out && !image.idle_load_scheduled) {
      image.idle_load_scheduled = true;
      schedule_idle = true;
    }
    generation = image.generation;
  }
  // Cancelled outside the state scope, because destroying a callback may release views and cancel
  // further tasks.
  cancel_task(dropped_main);
  cancel_task(dropped_placeholder);
  repaint_image_view(view);
  if (unchanged) {
    // The same source may still need another resolution, for instance after a change of fit.
    update_image_resolution(surface, view);
    return;
  }
  if (laid_out) {
    load_view_images(surface, view);
  } else if (schedule_idle) {
    // Updates of one batch before the first layout cause one load at the final size.
    idle_boxed(G_PRIORITY_HIGH_IDLE, run_idle_load,
               IdleLoad{ViewRef{WeakWidget(GTK_WIDGET(view)), surface.weak_from_this(), generation}});
  }
}

// Starts the loads that are missing, so calling it again while a task is pending or an image is
// present starts nothing new. Everything needed is copied out first, because a cached result runs
// its completion during load_image_view, and that completion borrows the state itself.
void load_view_images(Surface& surface, VyxView* view) {
  EventMask mask;
  uint32_t node = 0;
  uint64_t generation = 0;
  std::optional<ImageSource> main_source;
  std::optional<ImageSource> placeholder_source;
  {
    auto s = view_state(view);
    const ImageState* image = s->image.get();
    if (!image) return;
    mask = s->event_mask;
    node = s->node_id;
    generation = image->generation;
    if (image->main_source && !image->main_image && !image->main_task) main_source = image->main_source;
    // The placeholder is wanted only while there is no main image.
    if (image->placeholder_source && !image->main_image && !image->placeholder_image && !image->placeholder_task) {
      placeholder_source = image->placeholder_source;
    }
  }
  const LoadRequest request = view_load_request(view);
  const ViewRef ref{WeakWidget(GTK_WIDGET(view)), surface.weak_from_this(), generation};

  // Stores a task that came back, unless the view moved on meanwhile.
  auto keep_task = [&](std::optional<ImageTask> task, bool main) {
    std::optional<ImageTask> dropped;
    {
      auto s = view_state_mut(view);
      ImageState* image = s->image.get();
      if (image && image->generation == generation) {
        auto& slot = main ? image->main_task : image->placeholder_task;
        dropped = std::move(slot);
        slot = std::move(task);
      } else {
        dropped = std::move(task);
      }
    }
    cancel_task(dropped);
  };

  if (main_source) {
    ImageProgress progress;
    if (mask.has(kOnProgress)) {
      progress = std::make_shared<const std::function<void(uint64_t, uint64_t)>>(
          [ref, node](uint64_t loaded, uint64_t total) {
            auto alive = upgrade(ref);
            if (!alive) return;
            {
              auto s = view_state(alive->view());
              // Progress of a load from an older generation is not reported.
              if (!s->image || s->image->generation != ref.generation) return;
            }
            emit_view_event(*alive->surface, node, kOnProgress,
                            vyx::Value(vyx::ValueObject{{"loaded", double(loaded)}, {"total", double(total)}}));
          });
    }
    // Turns true once load_image_view has returned; on_main_result reads it to decide whether to
    // fade.
    auto returned = std::make_shared<bool>(false);
    auto task = load_image_view(surface, *main_source, request, std::move(progress),
                                [ref, returned](ImageResult result) { on_main_result(ref, returned, std::move(result)); });
    *returned = true;
    // No task means that the completion has already run, so a cache hit sends Load and LoadEnd
    // without a LoadStart.
    if (task) {
      keep_task(std::move(task), true);
      if (mask.has(kOnLoadStart)) emit_view_event(surface, node, kOnLoadStart, vyx::Value());
    }
  }
  if (placeholder_source) {
    bool still_needed = false;
    {
      auto s = view_state(view);
      // Asked again, because the main load above may have been answered from the cache and made
      // the placeholder pointless.
      still_needed = s->image && !s->image->main_image;
    }
    if (still_needed) {
      auto task = load_image_view(surface, *placeholder_source, request, nullptr,
                                  [ref](ImageResult result) { on_placeholder_result(ref, std::move(result)); });
      if (task) keep_task(std::move(task), false);
    }
  }
}

// Decodes the main image again when its texture no longer suits the view. It does nothing while a
// main load or an earlier re-decode is pending.
void update_image_resolution(Surface& surface, VyxView* view) {
  ImageSource source;
  ImageSize size;
  int longest = 0;
  uint64_t generation = 0;
  {
    auto s = view_state(view);
    const ImageState* image = s->image.get();
    if (!image || !image->main_source || !image->main_image || image->main_task) return;
    source = *image->main_source;
    size = image->main_image->size;
    GdkTexture* texture = image->main_image->texture.get();
    longest = std::max(gdk_texture_get_width(texture), gdk_texture_get_height(texture));
    generation = image->generation;
  }
  const LoadRequest request = view_load_request(view);
  const uint32_t target = vyx::image::decode_size(size, source.size, vyx::image::source_scale(source), request);
  const uint64_t m = uint64_t(std::max(longest, 0));
  // A texture from the target up to one and a half times the target is kept, so small size changes
  // cause no work. For a target of 400, longest sides from 400 to 600 stay, while 399 or 601
  // starts a new decode.
  if (m >= target && m <= uint64_t(target) + target / 2) return;
  const ViewRef ref{WeakWidget(GTK_WIDGET(view)), surface.weak_from_this(), generation};
  auto task = load_image_view(surface, source, request, nullptr,
                              [ref](ImageResult result) { on_redecode_result(ref, std::move(result)); });
  // The re-decode was answered during the call, and on_redecode_result has already put its image
  // in place.
  if (!task) return;
  std::optional<ImageTask> dropped;
  {
    auto s = view_state_mut(view);
    ImageState* image = s->image.get();
    // Stored only if the slot is still free and the generation unchanged; otherwise the new task
    // is cancelled below.
    if (image && image->generation == generation && !image->main_task) image->main_task = std::move(task);
    else dropped = std::move(task);
  }
  cancel_task(dropped);
}

// For callers without a surface at hand. It uses the one stored by update_image_view and does
// nothing before that or after the surface is gone.
void update_image_resolution(VyxView* view) {
  std::shared_ptr<Surface> surface;
  {
    auto s = view_state(view);
    if (!s->image) return;
    surface = s->image->surface.lock();
  }
  if (surface) update_image_resolution(*surface, view);
}

// Walks the widget and all its descendants, parents before children. Only main images are checked;
// placeholders keep the resolution they have.
void refresh_images_for_scale(Surface& surface, GtkWidget* widget) {
  if (VYX_IS_VIEW(widget)) {
    // Read in a scope of its own, because update_image_resolution borrows the state again.
    bool has_image = false;
    {
      auto s = view_state(VYX_VIEW(widget));
      has_image = s->image != nullptr;
    }
    if (has_image) update_image_resolution(surface, VYX_VIEW(widget));
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    refresh_images_for_scale(surface, child);
  }
}

}  // namespace vyx::host
