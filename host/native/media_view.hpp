#pragma once
// The video view: a GtkMediaFile played by GTK's media backend, shown by a
// GtkVideo (with controls) or a GtkPicture, and the view events its stream
// produces. GTK main thread only.

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "vyx/engine/assets.hpp"
#include "vyx/protocol/media.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMediaStream GtkMediaStream;
typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

// A weak reference to a GObject, shared by the closures that need it.
class WeakObjectRef {
 public:
  explicit WeakObjectRef(gpointer object);
  ~WeakObjectRef();
  WeakObjectRef(const WeakObjectRef&) = delete;
  WeakObjectRef& operator=(const WeakObjectRef&) = delete;
  // A new strong reference, or null once the object is gone.
  corvanta::glib::ObjectPtr<GObject> get() const;

 private:
  mutable GWeakRef ref_;
};

// Where the events of one video view go: every handler holds a copy.
struct MediaContext {
  std::weak_ptr<Surface> surface;
  std::shared_ptr<WeakObjectRef> view;
  uint32_t node = 0;
};

// Per stream: a source change gives the view a fresh record, so handlers of
// an abandoned stream only touch the old one.
struct MediaFlags {
  bool loaded = false;
  bool errored = false;
  bool buffering = false;
  bool should_play = false;
};

// Entry kinds of a video view: shown by a picture, shown with controls, or
// not configured by any props yet.
inline constexpr uint8_t kVideoPicture = 0;
inline constexpr uint8_t kVideoControls = 1;
inline constexpr uint8_t kVideoUnconfigured = 2;

class MediaViewState {
 public:
  explicit MediaViewState(MediaContext context);
  // Stops playback: the timer goes, the picture keeps its current frame.
  ~MediaViewState();
  MediaViewState(const MediaViewState&) = delete;
  MediaViewState& operator=(const MediaViewState&) = delete;

  uint8_t entry_kind() const { return entry_kind_; }
  GtkWidget* widget() const { return widget_.get(); }
  GtkMediaStream* stream() const { return stream_.get(); }
  const std::shared_ptr<MediaFlags>& flags() const { return flags_; }
  guint progress_timer() const { return progress_timer_; }

  // `view` is the view hosting the widget; the surface's asset location
  // resolves "asset:/" sources.
  void apply(VyxView* view, const MediaProps& props, const std::optional<vyx::AssetLocation>& assets);
  void seek(double seconds);

 private:
  void stop_stream(bool freeze_picture);
  void open_source(const std::string& source, const std::optional<vyx::AssetLocation>& assets);
  void replace_widget(VyxView* view, bool controls);
  void restart_progress_timer(float interval_ms);

  MediaContext context_;
  std::shared_ptr<MediaFlags> flags_ = std::make_shared<MediaFlags>();
  uint8_t entry_kind_ = kVideoUnconfigured;
  corvanta::glib::ObjectPtr<GtkWidget> widget_;
  corvanta::glib::ObjectPtr<GtkMediaStream> stream_;
  std::vector<gulong> handlers_;
  guint progress_timer_ = 0;
  // The props applied last.
  std::optional<std::string> source_;
  float progress_interval_ms_ = 250.0f;
};

// The first call in the process warns that only 1x playback exists.
void warn_unsupported_rate(float rate);

}  // namespace vyx::host
