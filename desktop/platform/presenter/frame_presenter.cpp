/*
 * Carries video both ways between a host's session and its picture. A session event for a host
 * with a picture binds the slot to the event's token and generation, registers that binding with
 * the media state and installs a wake-up sink there; video records are then passed on to the media
 * worker. On the way back, present_next_frame takes at most one frame per slot, builds its
 * texture, and shows it only once the transport queue and the media state have accepted the
 * commit. A frame that finds the texture memory busy waits in its slot and is tried first next
 * time.
 */
#include "desktop/platform/presenter/frame_presenter.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include "common/glib/glib_ptr.hpp"
#include "desktop/platform/decoder/frame_texture.hpp"
#include "desktop/platform/presenter/frame_paintable.hpp"
#include "desktop/session/transport_input.hpp"

namespace corvanta::viewer {
namespace {

// What the media thread holds to reach the GTK side for one binding. The
// picture is a weak reference, resolved only on the main context.
struct SinkTarget {
  HostKey host;
  GWeakRef picture;
  GMainContext* context = nullptr;
  // Weak because the sink holding this target is stored in the media state's own entry: a strong
  // pointer would close a cycle and neither would be freed.
  std::weak_ptr<MediaShared> media;
  MediaBinding binding;
  FrameSinkRef notifier;
  // A clearing is posted and has not run yet: signals meanwhile fold into it.
  std::atomic<bool> clear_posted{false};

  SinkTarget(HostKey key, GtkPicture* shown, std::weak_ptr<MediaShared> shared, MediaBinding bound,
             FrameSinkRef wake)
      : host(std::move(key)),
        context(g_main_context_ref(g_main_context_default())),
        media(std::move(shared)),
        binding(std::move(bound)),
        notifier(std::move(wake)) {
    // GLib keeps track of a GWeakRef by its address, so it is set up in place and the target can
    // be neither copied nor moved.
    g_weak_ref_init(&picture, shown);
  }
  ~SinkTarget() {
    g_weak_ref_clear(&picture);
    g_main_context_unref(context);
  }
  SinkTarget(const SinkTarget&) = delete;
  SinkTarget& operator=(const SinkTarget&) = delete;
};

// Whether the media state still holds the target's binding with an error.
bool host_failed(SinkTarget& target) {
  // No status counts as not failed, whether the media state is gone or has none for this binding.
  // A sink left from an earlier binding thus leaves the picture alone.
  auto media = target.media.lock();
  auto status = media ? media->media_status(target.host, target.binding) : std::nullopt;
  return status && status->error != kDecoderHealthy;
}

// Empties the picture of a failed host even when no tick runs.
gboolean clear_failed_picture(gpointer data) {
  SinkTarget& target = *glib::unbox<std::shared_ptr<SinkTarget>>(data);
  // Lowered before the check: a failure signalled from here on posts a clearing of its own instead
  // of folding into one that may already have looked.
  target.clear_posted.store(false);
  // Asked again because time has passed since the posting: the host may have recovered or been
  // bound afresh, and its picture must then stay.
  if (!host_failed(target)) return G_SOURCE_REMOVE;
  // Gives a strong reference, or null once the picture is gone; the reference must be dropped
  // after use.
  if (GObject* picture = static_cast<GObject*>(g_weak_ref_get(&target.picture))) {
    gtk_picture_set_paintable(GTK_PICTURE(picture), nullptr);
    g_object_unref(picture);
  }
  return G_SOURCE_REMOVE;
}

// The media worker signals every frame it publishes; only a failed host's
// signal has the main context woken, once however often it comes before the
// clearing runs, and at the priority of drawing: it empties the picture
// before the next frame is drawn and never delays the windows' pumps.
FrameSinkRef make_frame_sink(std::shared_ptr<SinkTarget> target) {
  return std::make_shared<const std::function<void()>>([target = std::move(target)] {
    if (target->notifier && *target->notifier) (*target->notifier)();
    // The failure is tested first, so a healthy host never raises the flag. Of three failure
    // signals before the clearing runs, the first finds false and posts; the other two find true
    // and return.
    if (!host_failed(*target) || target->clear_posted.exchange(true)) return;
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, GDK_PRIORITY_REDRAW);
    // The box holds its own shared pointer, so the target outlives a sink that is replaced while
    // the clearing still waits.
    g_source_set_callback(idle, clear_failed_picture, glib::box(target),
                          glib::destroy_boxed<std::shared_ptr<SinkTarget>>);
    g_source_attach(idle, target->context);
    g_source_unref(idle);
  });
}

}  // namespace

FramePresenter::~FramePresenter() { clear_viewer_pictures(); }

void FramePresenter::clear_viewer_pictures() {
  // The map is emptied before the widgets are touched, so a repeated call, such as the
  // destructor's after an explicit one, finds nothing to do.
  auto pictures = std::exchange(pictures_, {});
  for (auto& [host, slot] : pictures) {
    slot.pending.reset();
    clear_viewer_picture(slot.picture);
  }
}

void FramePresenter::install_frame_notifier(std::function<void()> wake) {
  // Each sink copies this pointer when bind makes it. A notifier installed later reaches only the
  // sinks made after it, so install it before events are delivered.
  notifier_ = std::make_shared<const std::function<void()>>(std::move(wake));
  media_->install_frame_notifier(notifier_);
}

GtkPicture* FramePresenter::add_viewer_picture(const HostKey& host) {
  // As many pictures as the media worker serves hosts.
  if (pictures_.contains(host) || pictures_.size() >= media_->limits().max_sessions) return nullptr;
  auto [it, inserted] = pictures_.emplace(host, PictureSlot{.picture = new_viewer_picture()});
  // The slot keeps its own reference; the one returned belongs to the caller.
  return GTK_PICTURE(g_object_ref(it->second.picture.picture.get()));
}

void FramePresenter::remove_viewer_picture(const HostKey& host) {
  // Taken out of the map first; the node keeps the slot, and with it the picture, alive until the
  // end of this function.
  auto node = pictures_.extract(host);
  if (node.empty()) return;
  PictureSlot& slot = node.mapped();
  slot.pending.reset();
  clear_viewer_picture(slot.picture);
  if (slot.binding) media_->forget_media_binding(host, slot.binding->media());
}

bool FramePresenter::shows_a_picture() const {
  return std::ranges::any_of(pictures_, [](const auto& entry) {
    return gtk_widget_get_mapped(GTK_WIDGET(entry.second.picture.picture.get()));
  });
}

// The pointer leads into the map: adding other hosts leaves it valid, removing this host's picture
// does not.
const ViewerPicture* FramePresenter::picture(const HostKey& host) const {
  auto found = pictures_.find(host);
  return found == pictures_.end() ? nullptr : &found->second.picture;
}

std::optional<MediaBinding> FramePresenter::viewer_binding(const HostKey& host) const {
  auto found = pictures_.find(host);
  if (found == pictures_.end() || !found->second.binding) return std::nullopt;
  return found->second.binding->media();
}

void FramePresenter::forget_viewer_binding(const HostKey& host) {
  auto found = pictures_.find(host);
  if (found == pictures_.end() || !found->second.binding) return;
  PictureSlot& slot = found->second;
  slot.pending.reset();
  slot.reset_requested = false;
  clear_viewer_picture(slot.picture);
  // The slot's binding is emptied here, so even an event with the same token and generation goes
  // through the whole of bind again.
  media_->forget_media_binding(host, std::exchange(slot.binding, std::nullopt)->media());
}

bool FramePresenter::bind(const HostKey& host, PictureSlot& slot, const SessionTokenRef& token,
                          uint64_t generation) {
  // The usual case, since every event passes through here. A change of either the token or the
  // generation means another session.
  if (slot.binding && slot.binding->token == token && slot.binding->generation == generation) return true;
  slot.pending.reset();
  slot.reset_requested = false;
  clear_viewer_picture(slot.picture);
  const Bound bound{token, generation};
  // When refused, the picture is already empty but slot.binding is not replaced, so the next event
  // of this session tries the whole binding again.
  if (!media_->register_media_binding(host, bound.media())) return false;
  slot.binding = bound;
  auto sink = make_frame_sink(
      std::make_shared<SinkTarget>(host, slot.picture.picture.get(), media_, bound.media(), notifier_));
  // Done after registering, as the sink lives in the host's entry; without an entry the sink is
  // simply dropped.
  media_->with_state([&](MediaShared::State& state, auto&) {
    if (auto found = state.entries.find(host); found != state.entries.end()) found->second.sink = sink;
  });
  return true;
}

std::optional<SinkEvent> FramePresenter::deliver_media_event(SinkEvent event) {
  if (auto* fence = std::get_if<sink_event::PriorityFence>(&event)) {
    auto found = pictures_.find(fence->host);
    // A fence counts only for the session the slot is bound to. One that names another token or
    // generation is dropped, yet still answered as taken.
    if (found != pictures_.end() && found->second.binding && found->second.binding->token == fence->token &&
        found->second.binding->generation == fence->generation) {
      PictureSlot& slot = found->second;
      slot.pending.reset();
      // Remembers that the stream is being reset for the same reason a new format would give.
      // After a fence with reason 1, the next VideoFormat skips its own reset and lowers the flag;
      // the VideoFormat after that resets again.
      slot.reset_requested = fence->reason == 1;
      clear_viewer_picture(slot.picture);
      media_->reset_media_stream(fence->host, slot.binding->media(), fence->reason);
    }
    return std::nullopt;
  }

  const auto [host, token, generation] = std::visit(
      [](const auto& e) { return std::tuple<HostKey, SessionTokenRef, uint64_t>{e.host, e.token, e.generation}; },
      event);
  auto found = pictures_.find(host);
  // Without a picture there is nothing to feed, so the event counts as taken and is not handed
  // back.
  if (found == pictures_.end()) return std::nullopt;
  PictureSlot& slot = found->second;
  if (!bind(host, slot, token, generation)) return event;

  auto* record = std::get_if<sink_event::Record>(&event);
  if (!record) return std::nullopt;  // statuses and notices only bind
  if (record->record.kind == desktop::record_kind::VideoFormat) {
    // A new format: what is shown belongs to the old one.
    slot.pending.reset();
    clear_viewer_picture(slot.picture);
    if (!slot.reset_requested) media_->reset_media_stream(host, slot.binding->media(), 1);
    slot.reset_requested = false;
  }
  // The payload is copied rather than moved, because a refused record is handed back whole in its
  // event.
  auto refused = media_->submit_media_record(
      {host, slot.binding->media(), record->record.kind, std::vector<uint8_t>(record->record.payload.begin(),
                                                                              record->record.payload.end())});
  if (refused) return event;
  return std::nullopt;
}

// Prefers the frame that waited for texture memory over a new one, provided the media state still
// expects it.
std::optional<ReadyFrame> FramePresenter::next_frame(const HostKey& host, PictureSlot& slot) {
  if (slot.pending) {
    std::optional<ReadyFrame> pending = std::exchange(slot.pending, std::nullopt);
    // The entry must still have this very frame out. If, say, the frame was taken at reset
    // generation 4 and the entry is now at 5, it belongs to a stream that was reset: it is dropped
    // and the media state is asked for another.
    const bool waited_for = media_->with_state([&](MediaShared::State& state, auto&) {
      auto found = state.entries.find(host);
      if (found == state.entries.end()) return false;
      const MediaEntry& entry = found->second;
      return entry.binding == pending->binding && entry.reset_generation == pending->reset_generation &&
             entry.ticket == pending->ticket && entry.frame_state == desktop::frame_state::Out &&
             entry.error == kDecoderHealthy && !entry.suspended;
    });
    if (waited_for) return pending;
  }
  return media_->take_ready_frame(host);
}

size_t FramePresenter::present_next_frame(ViewerOwner& owner) {
  size_t committed = 0;
  for (auto& [host, slot] : pictures_) {
    if (auto status = media_->media_status(host)) {
      if (status->error != kDecoderHealthy) {
        slot.pending.reset();
        clear_viewer_picture(slot.picture);
      }
      if (status->priority_marker_requested) {
        if (auto transport = owner.host_transport(host)) queue_priority_marker(transport->handle);
        // Lowered once handled, so one request does not queue a marker on every tick.
        media_->with_state([&](MediaShared::State& state, auto&) {
          if (auto found = state.entries.find(host); found != state.entries.end()) {
            found->second.marker_requested = false;
          }
        });
      }
    }
    std::optional<ReadyFrame> frame = next_frame(host, slot);
    if (frame && present(owner, host, slot, std::move(*frame))) ++committed;
  }
  return committed;
}

// Answers true only when the frame was committed and shown. A false answer loses the frame, except
// when memory was busy: then it is parked in the slot.
bool FramePresenter::present(ViewerOwner& owner, const HostKey& host, PictureSlot& slot, ReadyFrame frame) {
  if (!frame.frame.pixels.data || !frame.budget) return false;
  // Armed before the attempt, so memory freed meanwhile wakes the frame task.
  frame.budget->set_release_armed(true);
  FrameTextureResult built = build_frame_texture(std::move(frame.frame), *frame.budget);
  if (auto* busy = std::get_if<TextureBusy>(&built)) {
    // The attempt consumed the pixels, so they are put back before the whole frame is parked. The
    // budget stays armed, and the next release of memory brings another try.
    frame.frame = std::move(busy->frame);
    slot.pending = std::move(frame);
    return false;
  }
  frame.budget->set_release_armed(false);
  if (auto* error = std::get_if<DecoderError>(&built)) {
    clear_viewer_picture(slot.picture);
    if (slot.binding) {
      // A host the media state no longer knows has nobody to report to. The failure carries the
      // entry's present reset generation, or 0 if the entry went away between the two calls.
      if (auto status = media_->media_status(host)) {
        const uint64_t generation = media_->with_state([&](MediaShared::State& state, auto&) {
          auto found = state.entries.find(host);
          return found == state.entries.end() ? uint64_t{0} : found->second.reset_generation;
        });
        media_->report_media_failure(host, slot.binding->media(), generation, decoder_code(*error));
      }
    }
    return false;
  }
  FrameTexture texture = std::move(std::get<FrameTexture>(built));
  // Frozen before the paintable changes, so its notifications are gathered into the idle thaw.
  freeze_picture_notify(slot.picture);
  if (!slot.binding) return false;
  auto source = owner.session_video_source(host, slot.binding->token, slot.binding->generation);
  if (!source) return false;
  const SessionId session{slot.binding->token, slot.binding->generation};
  // The commit runs inside the queue's check that the stream found above is still current, so no
  // frame of a replaced stream is recorded as progress. The picture changes only if the check ran
  // the commit, the commit gave an answer, and that answer is true.
  auto [ran, committed] = source->transport.queue->run_if_current_stream(source->identity, [&] {
    return media_->commit_ready_frame(frame, [&] {
      return owner.record_stream_progress(host, session, frame.sequence, frame.stamp.generation,
                                          frame.stamp.stream_id);
    });
  });
  if (!ran || !committed || !*committed) return false;
  // Read now, because the texture is moved away on the next line.
  const uint64_t shown_bytes = texture.memory_estimate;
  show_frame(slot.picture.picture.get(), std::move(texture));
  slot.picture.shown_bytes = shown_bytes;
  return true;
}

}  // namespace corvanta::viewer
