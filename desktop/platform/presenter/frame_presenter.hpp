#pragma once
// The GTK side of remote video: one picture per viewed host, bound to that
// host's desktop session. Ready frames are taken from the media worker's
// shared state, wrapped as textures and shown, but only after checking under
// the transport's lock that the session and the media state still expect
// exactly that frame. Session events that concern video are routed into the
// media worker from here.
//
// GTK main thread only, except the frame sinks, which the media thread calls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "desktop/platform/media_worker/media_shared.hpp"
#include "desktop/platform/presenter/viewer_picture.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

class FramePresenter {
 public:
  explicit FramePresenter(std::shared_ptr<MediaShared> media) : media_(std::move(media)) {}
  ~FramePresenter();
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  // `wake` wakes the engine's frame task; it must not block.
  void install_frame_notifier(std::function<void()> wake);
  // A new reference to the host's picture, or nothing when the host has one
  // already or as many hosts as the media worker serves have pictures.
  GtkPicture* add_viewer_picture(const HostKey& host);
  void remove_viewer_picture(const HostKey& host);
  // Empties every picture and drops them all, without reporting the bindings
  // to the media state: the engine is going away.
  void clear_viewer_pictures();
  // The engine sink's video delivery: nothing when taken, the event when it
  // cannot be taken now.
  std::optional<SinkEvent> deliver_media_event(SinkEvent event);
  // Shows at most one frame per host; answers how many were committed.
  size_t present_next_frame(ViewerOwner& owner);
  // Whether some picture is mapped: its frame clock ticks and presents every
  // host's frames once per frame it draws.
  bool shows_a_picture() const;

  // For tests and the window: the host's picture, if any.
  const ViewerPicture* picture(const HostKey& host) const;
  // The media binding the host's picture follows, if any.
  std::optional<MediaBinding> viewer_binding(const HostKey& host) const;
  // Lets go of the host's binding (the picture stays), so the host's next
  // session binds afresh.
  void forget_viewer_binding(const HostKey& host);

 private:
  struct Bound {
    SessionTokenRef token;
    uint64_t generation = 0;
    MediaBinding media() const { return MediaBinding{token, generation}; }
  };
  struct PictureSlot {
    std::optional<ReadyFrame> pending;
    ViewerPicture picture;
    std::optional<Bound> binding;
    bool reset_requested = false;
  };

  bool bind(const HostKey& host, PictureSlot& slot, const SessionTokenRef& token, uint64_t generation);
  std::optional<ReadyFrame> next_frame(const HostKey& host, PictureSlot& slot);
  bool present(ViewerOwner& owner, const HostKey& host, PictureSlot& slot, ReadyFrame frame);

  std::shared_ptr<MediaShared> media_;
  std::map<HostKey, PictureSlot> pictures_;
  FrameSinkRef notifier_;
};

}  // namespace corvanta::viewer
