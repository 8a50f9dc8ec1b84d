/*
 * Connects the stream logic to a host entry and the owner that runs it. with_host_stream finds the
 * entry's engine state, wraps entry, owner and state in ports that live for one call, runs one
 * stream operation and then copies the outcome into the entry. The engine's stream calls are thin
 * lambdas over that path, so they do nothing for an entry without state. Delayed events and
 * settings arrive with a host key instead and are passed on to functions that take the owner.
 */
#include "desktop/session/host_stream_engine.hpp"

#include <functional>

#include "desktop/core/host_access.hpp"
#include "desktop/session/host_entry_ops.hpp"

namespace corvanta::viewer {

namespace {

// The owner and the entry's session as the stream's surroundings.
class OwnerPorts final : public StreamPorts {
 public:
  OwnerPorts(HostEntry& entry, ViewerOwner& owner, HostEngineState& state)
      : entry_(entry), owner_(owner), state_(state) {}

  double now() override { return owner_.now(); }
  void post_event(uint64_t kind, uint64_t data, double delay) override {
    owner_.post_delayed_event(entry_.key, kind, data, delay);
  }
  void drop_events(uint64_t kind, uint64_t data) override { owner_.drop_matching_entries(entry_.key, kind, data); }
  void open_session(uint64_t generation) override {
    // The old session is closed first because closing also clears entry_.session; done later, it
    // would wipe the generation set below.
    close_session();
    state_.session = std::make_unique<DesktopSession>(owner_, entry_.key, generation);
    entry_.session = generation;
    // Frame sequences start again with every session: a mark left by the
    // last one would hold the new picture back until its count caught up.
    entry_.progress_mark.reset();
    entry_.progress_pending = false;
    state_.session->start();
  }
  void close_session() override {
    // Taken out of the state before release, so a port call made during the release finds no
    // session, and a second close returns at once. The session itself is destroyed when this local
    // goes out of scope.
    auto session = std::move(state_.session);
    if (!session) return;
    entry_.session.reset();
    session->release();
  }
  std::optional<std::string> open_reply_relay() override {
    if (const SpawnedTransport* t = transport()) return viewer::open_reply_relay(t->handle);
    return std::nullopt;
  }
  bool forward_start_record(const StartRecord& r) override {
    if (!state_.session) return false;
    return state_.session->forward_start_record(r.display_id, r.stream_id, r.request.width, r.request.height,
                                                r.request.fps, r.request.bitrate, r.flags, r.option);
  }
  bool send_viewport(const ViewerViewport& v) override {
    const SpawnedTransport* t = transport();
    return t && request_viewport(t->handle, v.width, v.height, v.scale);
  }
  void clear_pending_viewport() override {
    if (state_.session) state_.session->clear_pending_viewport();
  }
  void select_display(uint32_t id) override {
    // The stream id is read at the time of the call, so the stream has to store a description's id
    // before it selects a display.
    if (const SpawnedTransport* t = transport()) set_stream_ids(t->handle, id, state_.stream.stream_id);
  }
  bool queue_control_flag(uint8_t value) override {
    const SpawnedTransport* t = transport();
    return t && viewer::queue_control_flag(t->handle, value);
  }
  desktop::HostStatus host_status() override {
    return desktop::viewer_host_status(entry_.target ? &*entry_.target : nullptr, entry_.key.peer_id,
                                       entry_.target_applied, entry_.attached, entry_.suspended_copy,
                                       entry_.closed_copy);
  }
  bool host_held() override { return entry_.wanted; }
  // Returned by reference, so the stream changes the entry's own field; acknowledged_id works the
  // same way.
  uint8_t& request_id() override { return entry_.codec_choice; }
  bool& acknowledged_id() override { return entry_.h265_allowed; }
  bool audio_flag() override { return entry_.audio_flag; }

 private:
  const SpawnedTransport* transport() const {
    // A session can exist without a transport. The pointer reaches into the current session, so it
    // is looked up for each call and not kept across open_session or close_session.
    if (!state_.session || !state_.session->transport()) return nullptr;
    return &*state_.session->transport();
  }

  HostEntry& entry_;
  ViewerOwner& owner_;
  HostEngineState& state_;
};

}  // namespace

void mirror_host_stream(HostEntry& entry, const HostStream& stream) {
  entry.stream_state = stream.display_state;
  entry.audio_state = stream.audio_state;
  // Masked by idle, so the entry reports a start record only while a stream is starting or
  // running.
  entry.start_sent = stream.start_sent && !stream.idle();
  entry.control_state = stream.control_state();
  // What the meter report reads; its own state and mode are not kept here.
  entry.meter_visible = stream.settings && stream.settings->show_meter;
  entry.video_width = stream.format_width;
  entry.video_height = stream.format_height;
}

void with_host_stream(HostEntry& entry, ViewerOwner& owner,
                      const std::function<void(HostStream&, StreamPorts&)>& op) {
  HostEngineState* state = host_engine_state(entry);
  if (!state) return;
  OwnerPorts ports(entry, owner, *state);
  // The entry and its state are used again after op returns, so op must leave both in place.
  op(state->stream, ports);
  mirror_host_stream(entry, state->stream);
}

HostEngineState* host_engine_state(HostEntry& entry) {
  auto* held = std::any_cast<std::shared_ptr<HostEngineState>>(&entry.engine);
  // The pointer form of any_cast gives null for an empty or differently typed engine instead of
  // throwing; the second test covers an empty shared_ptr.
  return held && *held ? held->get() : nullptr;
}

void close_host_session(HostEntry& entry, ViewerOwner& owner) {
  with_host_stream(entry, owner, [](HostStream& s, StreamPorts& p) { reset_host_stream(s, p); });
}

std::any HostStreamEngine::initial_host_state(const HostKey&) {
  // std::any needs a copyable value and HostEngineState is not one, as it owns its session through
  // a unique_ptr; copies of the shared_ptr refer to one state.
  auto state = std::make_shared<HostEngineState>();
  // A viewer is attaching: its first stream asks for sound.
  request_audio_start(state->stream);
  return state;
}

void HostStreamEngine::route_event(HostEntry& entry, ViewerOwner& owner, const EngineEvent&) {
  // Every owner event asks the same of the stream: re-evaluate with what the entry holds now.
  with_host_stream(entry, owner,
              [](HostStream& s, StreamPorts& p) { route_engine_event(s, p, desktop::controller_event::Reevaluate{}); });
}

void HostStreamEngine::apply_record(HostEntry& entry, ViewerOwner& owner, uint64_t generation,
                                    const desktop::DaemonRecord& record) {
  with_host_stream(entry, owner, [&](HostStream& s, StreamPorts& p) { engine_state_apply(s, p, generation, record); });
}

void HostStreamEngine::reevaluate_controls(HostEntry& entry, ViewerOwner& owner) {
  with_host_stream(entry, owner, [](HostStream& s, StreamPorts& p) { reevaluate_host_capabilities(s, p); });
}

void HostStreamEngine::stream_status(HostEntry& entry, ViewerOwner& owner, uint64_t generation, uint8_t code) {
  with_host_stream(entry, owner, [&](HostStream& s, StreamPorts& p) { apply_stream_event(s, p, generation, code); });
}

void HostStreamEngine::end_session(HostEntry& entry, ViewerOwner& owner, uint8_t reason) {
  with_host_stream(entry, owner, [&](HostStream& s, StreamPorts& p) { end_host_stream(s, p, reason); });
}

// The false that viewer_event_apply gives for an unknown host is dropped, so a timer that outlives
// its host has no effect.
void HostStreamEngine::delayed_event(ViewerOwner& owner, const HostKey& host, uint64_t kind, uint64_t data) {
  (void)viewer_event_apply(owner, host, kind, data);
}

bool HostStreamEngine::apply_host_value(ViewerOwner& owner, const HostKey& host, const std::any& value) {
  const auto* settings = std::any_cast<ViewerSettings>(&value);
  return settings && apply_host_settings(owner, host, *settings);
}

}  // namespace corvanta::viewer
