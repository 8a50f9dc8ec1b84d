/*
 * Plays a view's video through a GtkMediaFile and reports loading, buffering, progress, end and
 * errors as view events. MediaViewState::apply drives it: a new source stops the old stream and
 * opens the next, then the widget, playback settings and progress timer follow. The stream's
 * signal handlers work through a boxed StreamWatch, which shares the MediaFlags with the state
 * object; these flags keep load and error reports to one per source.
 */
#include "host/native/media_view.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "host/gtk/glib_box.hpp"
#include "host/log.hpp"
#include "host/native/media_source.hpp"
#include "host/native/native_views.hpp"
#include "host/surface.hpp"
#include "host/view/view_registry.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

WeakObjectRef::WeakObjectRef(gpointer object) { g_weak_ref_init(&ref_, object); }
WeakObjectRef::~WeakObjectRef() { g_weak_ref_clear(&ref_); }
// g_weak_ref_get returns a new strong reference or null, so the object stays alive as long as the
// caller keeps the result.
corvanta::glib::ObjectPtr<GObject> WeakObjectRef::get() const {
  return corvanta::glib::ObjectPtr<GObject>(static_cast<GObject*>(g_weak_ref_get(&ref_)));
}

namespace {

constexpr double kMicroseconds = 1e6;
constexpr float kShortestProgressIntervalMs = 16.0f;

// Sends a view event when the view and its surface still exist and the view
// listens to the kind.
void send_media_event(const MediaContext& context, ViewEventKind kind, Value value = Value()) {
  auto surface = context.surface.lock();
  if (!surface) return;
  auto view = context.view->get();
  if (!view || !view_state(VYX_VIEW(view.get()))->event_mask.has(kind)) return;
  emit_view_event(*surface, context.node, static_cast<uint32_t>(kind), std::move(value));
}

// Sends an event only on a change, so apply may call it on each update.
void set_buffering(MediaFlags& flags, const MediaContext& context, bool buffering) {
  if (flags.buffering == buffering) return;
  flags.buffering = buffering;
  send_media_event(context, ViewEventKind::Buffer, Value(ValueObject{{"isBuffering", Value(buffering)}}));
}

double seconds(gint64 microseconds) { return static_cast<double>(microseconds) / kMicroseconds; }

// What every stream signal handler holds.
struct StreamWatch {
  MediaContext context;
  std::shared_ptr<MediaFlags> flags;
  std::string source;
};

// Called for both "notify::prepared" and "invalidate-size", as either can be the one that
// completes the picture. A video that is prepared with width 0 returns here and loads at the later
// size signal; a stream with audio alone loads at once with no size. The loaded flag lets only the
// first success report.
void media_loaded(GtkMediaStream* stream, StreamWatch& watch) {
  MediaFlags& flags = *watch.flags;
  if (flags.loaded || flags.errored) return;
  const bool video = gtk_media_stream_has_video(stream);
  if (!gtk_media_stream_is_prepared(stream) || !(video || gtk_media_stream_has_audio(stream))) return;
  const int width = gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(stream));
  const int height = gdk_paintable_get_intrinsic_height(GDK_PAINTABLE(stream));
  // The size of a video arrives with its first frame.
  if (video && width <= 0) return;
  flags.loaded = true;
  // The stream may have become ready without playing, so the last wish recorded by apply is
  // carried out here.
  if (flags.should_play && !gtk_media_stream_get_playing(stream)) gtk_media_stream_play(stream);
  set_buffering(flags, watch.context, false);
  send_media_event(watch.context, ViewEventKind::Load,
                   Value(ValueObject{{"duration", Value(seconds(gtk_media_stream_get_duration(stream)))},
                                     {"width", Value(static_cast<double>(width))},
                                     {"height", Value(static_cast<double>(height))}}));
}

void on_prepared(GtkMediaStream* stream, GParamSpec*, gpointer data) {
  media_loaded(stream, unbox<StreamWatch>(data));
}

void on_size(GdkPaintable* paintable, gpointer data) {
  media_loaded(GTK_MEDIA_STREAM(paintable), unbox<StreamWatch>(data));
}

void on_ended(GtkMediaStream* stream, GParamSpec*, gpointer data) {
  // The property also notifies when it goes back to false, for example when playback starts again.
  if (gtk_media_stream_get_ended(stream)) send_media_event(unbox<StreamWatch>(data).context, ViewEventKind::End);
}

void on_error(GtkMediaStream* stream, GParamSpec*, gpointer data) {
  auto& watch = unbox<StreamWatch>(data);
  const GError* error = gtk_media_stream_get_error(stream);
  if (!error || watch.flags->errored) return;
  // From here on media_loaded returns early, so a late size signal cannot report a load after the
  // failure.
  watch.flags->errored = true;
  gtk_media_stream_set_playing(stream, FALSE);
  const std::string message = media_error_message(error->message ? error->message : "");
  log::warning(log::kDeveloper, "video " + watch.source + ": " + message);
  set_buffering(*watch.flags, watch.context, false);
  send_media_event(watch.context, ViewEventKind::Error, Value(ValueObject{{"message", Value(message)}}));
}

struct ProgressWatch {
  // A GWeakRef is registered by its address and must not move. On the heap it stays in place while
  // the watch itself is moved into its box.
  std::unique_ptr<WeakObjectRef> stream;
  MediaContext context;
};

gboolean on_progress_tick(gpointer data) {
  auto& watch = unbox<ProgressWatch>(data);
  auto object = watch.stream->get();
  // The timer stays installed even when the stream is gone; removing it is left to stop_stream and
  // restart_progress_timer, which hold its id.
  if (!object) return G_SOURCE_CONTINUE;
  GtkMediaStream* stream = GTK_MEDIA_STREAM(object.get());
  if (gtk_media_stream_get_playing(stream) && gtk_media_stream_is_prepared(stream)) {
    send_media_event(watch.context, ViewEventKind::Progress,
                     Value(ValueObject{{"currentTime", Value(seconds(gtk_media_stream_get_timestamp(stream)))},
                                       {"duration", Value(seconds(gtk_media_stream_get_duration(stream)))}}));
  }
  return G_SOURCE_CONTINUE;
}

GtkContentFit content_fit(MediaFit fit) {
  switch (fit) {
    case MediaFit::Cover: return GTK_CONTENT_FIT_COVER;
    case MediaFit::Contain: return GTK_CONTENT_FIT_CONTAIN;
    case MediaFit::Fill: return GTK_CONTENT_FIT_FILL;
    case MediaFit::ScaleDown:
    case MediaFit::ScaleDownOnly: return GTK_CONTENT_FIT_SCALE_DOWN;
  }
  return GTK_CONTENT_FIT_COVER;
}

}  // namespace

void warn_unsupported_rate(float rate) {
  // One flag for the whole process. A rate of 1 returns before the exchange, so it does not use up
  // the single warning.
  static std::atomic<bool> warned{false};
  // NaN is not 1 either.
  if (rate == 1.0f || warned.exchange(true)) return;
  log::warning(log::kDeveloper, "Video `rate` is not supported on Linux: it plays at 1×");
}

MediaViewState::MediaViewState(MediaContext context) : context_(std::move(context)) {}

MediaViewState::~MediaViewState() { stop_stream(true); }

// Can be called repeatedly: the timer id is zeroed and the stream reset, so a second call finds
// nothing to do. The frame must be taken before the file is cleared, since it comes from the
// stream.
void MediaViewState::stop_stream(bool freeze_picture) {
  if (progress_timer_ != 0) g_source_remove(std::exchange(progress_timer_, 0));
  if (!stream_) return;
  if (freeze_picture && widget_ && GTK_IS_PICTURE(widget_.get())) {
    // Keeps the last frame on screen while the view leaves.
    corvanta::glib::ObjectPtr<GdkPaintable> frame(gdk_paintable_get_current_image(GDK_PAINTABLE(stream_.get())));
    // An image of zero size counts as no frame, and the picture is then emptied, which also ends
    // its use of the stream.
    const bool has_frame = frame && gdk_paintable_get_intrinsic_width(frame.get()) > 0 &&
                           gdk_paintable_get_intrinsic_height(frame.get()) > 0;
    gtk_picture_set_paintable(GTK_PICTURE(widget_.get()), has_frame ? frame.get() : nullptr);
  }
  // Handlers go first, so that stopping and clearing the stream do not come back as events of the
  // view.
  for (gulong handler : std::exchange(handlers_, {})) g_signal_handler_disconnect(stream_.get(), handler);
  gtk_media_stream_set_playing(stream_.get(), FALSE);
  gtk_media_file_clear(GTK_MEDIA_FILE(stream_.get()));
  stream_.reset();
}

// Expects the old stream to be stopped and the flags to be fresh, as apply arranges. When the
// source cannot be resolved, stream_ stays null and the view gets a widget without media.
void MediaViewState::open_source(const std::string& source, const std::optional<vyx::AssetLocation>& assets) {
  auto file_ref = resolve_media_source(source, assets);
  if (!file_ref) {
    flags_->errored = true;
    send_media_event(context_, ViewEventKind::Error, Value(ValueObject{{"message", Value(file_ref.error())}}));
    return;
  }
  corvanta::glib::ObjectPtr<GFile> file(file_ref->kind == MediaFileRef::Kind::Uri
                                            ? g_file_new_for_uri(file_ref->location.c_str())
                                            : g_file_new_for_path(file_ref->location.c_str()));
  stream_.reset(gtk_media_file_new_for_file(file.get()));
  // Sent before the handlers are connected, so it precedes the events they send.
  send_media_event(context_, ViewEventKind::LoadStart);
  auto connect = [&](const char* signal, GCallback callback) {
    // Each handler gets its own box, but all of them share one flags object. The ids are kept for
    // stop_stream.
    handlers_.push_back(connect_boxed(stream_.get(), signal, callback, StreamWatch{context_, flags_, source}));
  };
  connect("notify::prepared", G_CALLBACK(on_prepared));
  connect("invalidate-size", G_CALLBACK(on_size));
  connect("notify::ended", G_CALLBACK(on_ended));
  connect("notify::error", G_CALLBACK(on_error));
}

void MediaViewState::replace_widget(VyxView* view, bool controls) {
  if (widget_) unparent_view(view, widget_.get());
  GtkWidget* widget;
  if (controls) {
    widget = gtk_video_new();
    // apply decides about playing; autoplay would start a paused video.
    gtk_video_set_autoplay(GTK_VIDEO(widget), FALSE);
    gtk_video_set_media_stream(GTK_VIDEO(widget), stream_.get());
  } else {
    widget = gtk_picture_new_for_paintable(stream_ ? GDK_PAINTABLE(stream_.get()) : nullptr);
    gtk_picture_set_can_shrink(GTK_PICTURE(widget), TRUE);
    // Pointer events pass through the picture to the view beneath it.
    gtk_widget_set_can_target(widget, FALSE);
  }
  // Sinking the floating reference gives widget_ its own hold on the widget, independent of the
  // parent it is attached to.
  widget_.reset(GTK_WIDGET(g_object_ref_sink(widget)));
  attach_native_widget(view, widget_.get());
}

void MediaViewState::restart_progress_timer(float interval_ms) {
  if (progress_timer_ != 0) g_source_remove(std::exchange(progress_timer_, 0));
  if (!stream_) return;
  // An interval of 5 ms becomes 16. NaN needs its own branch because std::max would return it
  // unchanged when it is the first argument.
  float every = std::isnan(interval_ms) ? kShortestProgressIntervalMs : std::max(interval_ms, kShortestProgressIntervalMs);
  // Keeps the cast to guint in range for huge or infinite intervals.
  every = std::min(every, static_cast<float>(std::numeric_limits<guint>::max() / 2));
  progress_timer_ = timeout_boxed(G_PRIORITY_DEFAULT, static_cast<guint>(every), on_progress_tick,
                                  ProgressWatch{std::make_unique<WeakObjectRef>(stream_.get()), context_});
}

void MediaViewState::apply(VyxView* view, const MediaProps& props, const std::optional<vyx::AssetLocation>& assets) {
  const bool source_changed = source_ != props.source;
  if (source_changed) {
    stop_stream(false);
    // A new object instead of a reset: whoever still holds the old stream's flags cannot alter
    // those of the new one.
    flags_ = std::make_shared<MediaFlags>();
    if (props.source) open_source(*props.source, assets);
  }
  const uint8_t wanted = props.controls ? kVideoControls : kVideoPicture;
  // A changed source needs a new widget even when the kind stays the same, because the old one was
  // built around the previous stream.
  if (source_changed || wanted != entry_kind_) replace_widget(view, props.controls);

  warn_unsupported_rate(props.rate);

  if (stream_) {
    GtkMediaStream* stream = stream_.get();
    gtk_media_stream_set_muted(stream, props.muted);
    // NaN falls back to full volume because std::clamp would let it through. Otherwise -0.5
    // becomes 0 and 3 becomes 1.
    const double volume = std::isnan(props.volume) ? 1.0 : std::clamp(static_cast<double>(props.volume), 0.0, 1.0);
    gtk_media_stream_set_volume(stream, volume);
    gtk_media_stream_set_loop(stream, props.loop);
    flags_->should_play = !props.paused;
    if (props.paused) {
      gtk_media_stream_set_playing(stream, FALSE);
      set_buffering(*flags_, context_, false);
    } else {
      // A failed stream is not started again by a later update of other props.
      gtk_media_stream_set_playing(stream, !flags_->errored);
      // Buffering covers the time in which the video should play but has neither loaded nor
      // failed.
      set_buffering(*flags_, context_, !flags_->loaded && !flags_->errored);
    }
  }

  if (GTK_IS_PICTURE(widget_.get())) {
    gtk_picture_set_content_fit(GTK_PICTURE(widget_.get()), content_fit(props.fit));
  } else if (GTK_IS_VIDEO(widget_.get())) {
    // GtkVideo has a loop setting of its own that it puts on its stream, so it has to agree with
    // the value set above.
    gtk_video_set_loop(GTK_VIDEO(widget_.get()), props.loop);
  }

  const bool interval_changed = !(props.progress_interval_ms == progress_interval_ms_);
  // A new source needs this even at the same interval: stop_stream removed the timer, and its weak
  // reference was to the old stream.
  if (source_changed || interval_changed) restart_progress_timer(props.progress_interval_ms);

  // Stored last, because the comparisons above need the values of the previous call.
  source_ = props.source;
  progress_interval_ms_ = props.progress_interval_ms;
  entry_kind_ = wanted;
}

// A seek that comes before the stream is seekable is dropped, not kept for later.
void MediaViewState::seek(double seconds_to) {
  if (!stream_ || !gtk_media_stream_is_seekable(stream_.get())) return;
  // 2.5 seconds becomes 2500000 microseconds; NaN and negative times go to the start.
  double target = std::isnan(seconds_to) ? 0.0 : std::max(seconds_to, 0.0) * kMicroseconds;
  // As a double the largest gint64 rounds up to 2^63, which the integer cannot hold. The >= test
  // below therefore catches that value before the cast.
  constexpr double kMax = static_cast<double>(std::numeric_limits<gint64>::max());
  gint64 microseconds = target >= kMax ? std::numeric_limits<gint64>::max() : static_cast<gint64>(target);
  gtk_media_stream_seek(stream_.get(), microseconds);
}

}  // namespace vyx::host
