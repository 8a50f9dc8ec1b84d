/*
 * Applies user and timer requests to one host entry and passes their effects on to the host's
 * stream state machine. An operation looks up the entry, then, where it needs one, the engine
 * state behind it, and sends events through with_host_stream and route_engine_event. Settings and
 * display changes that need fresh video reset the codec choice and route a RestartRequested, but
 * only while the control state is 2 to 4; otherwise the stored values wait for the next start.
 */
#include "desktop/session/host_entry_ops.hpp"

#include <algorithm>

#include "desktop/session/host_stream_engine.hpp"

namespace corvanta::viewer {

namespace {

namespace ce = desktop::controller_event;

// The next start asks for the codec the host entry prefers again.
void reset_codec_choice(HostEntry& entry) {
  // With h265_flag set the choice is 1 + 1 = 2, without it 1.
  entry.codec_choice = static_cast<uint8_t>(1 + (entry.h265_flag ? 1 : 0));
  entry.h265_allowed = entry.h265_flag;
}

// Same range as in route_engine_event, which drops a waiting retry once the control state leaves 2
// to 4.
bool session_phase(uint8_t control_state) { return control_state >= 2 && control_state <= 4; }

bool restarting_fields_differ(const ViewerSettings& a, const ViewerSettings& b) {
  return a.quality != b.quality || a.audio != b.audio || a.show_cursor != b.show_cursor;
}

}  // namespace

// True says the host exists, not that the event did anything: stream_timer_due silently drops
// stale ones.
bool viewer_event_apply(ViewerOwner& owner, const HostKey& host, uint64_t kind, uint64_t data) {
  HostEntry* entry = owner.host_entry(host);
  if (!entry) return false;
  with_host_stream(*entry, owner, [&](HostStream& s, StreamPorts& p) { stream_timer_due(s, p, kind, data); });
  return true;
}

bool apply_host_settings(ViewerOwner& owner, const HostKey& host, const ViewerSettings& settings) {
  HostEntry* entry = owner.host_entry(host);
  if (!entry) return false;
  HostEngineState* state = host_engine_state(*entry);
  if (!state) return false;
  HostStream& stream = state->stream;
  const std::optional<ViewerSettings> old = stream.settings;
  // Turning sound on, or a first store with sound on, must raise the request before a restart is
  // routed, since the next start record carries it. Storing it again while it is on raises
  // nothing. The old settings are a copy because stream.settings is overwritten next.
  if (settings.audio && !(old && old->audio)) request_audio_start(stream);
  stream.settings = settings;
  mirror_host_stream(*entry, stream);
  // With nothing stored before there is nothing to compare with: the first
  // settings count as a change only for a stream that already asked for video.
  const bool changed = old ? restarting_fields_differ(*old, settings) : stream.start_sent && !stream.idle();
  if (changed && session_phase(entry->control_state)) {
    reset_codec_choice(*entry);
    with_host_stream(*entry, owner,
                     [](HostStream& s, StreamPorts& p) { route_engine_event(s, p, ce::RestartRequested{}); });
  }
  return true;
}

bool run_host_action(ViewerOwner& owner, const HostKey& host, uint8_t code) {
  HostEntry* entry = owner.host_entry(host);
  if (!entry) return false;
  HostEngineState* state = host_engine_state(*entry);
  // A host without engine state, like an unknown code below, does nothing and still counts as
  // handled.
  if (!state) return true;
  switch (code) {
    case host_action::kTryAgain:
    case host_action::kTakeOver:
      state->action_taken = true;
      reset_codec_choice(*entry);
      with_host_stream(*entry, owner, [code](HostStream& s, StreamPorts& p) {
        if (code == host_action::kTryAgain) {
          route_engine_event(s, p, ce::RetryRequested{});
        } else {
          route_engine_event(s, p, ce::TakeOverRequested{});
        }
      });
      break;
    case host_action::kStartMesh:
    case host_action::kRestartMesh:
      state->pending_actions.push_back(code);
      break;
    case host_action::kAskAgain:
    case host_action::kOpenScreenRecording: {
      const DesktopSession* session = state->session.get();
      // Leaves the switch early only when the transport took the flag; a refusal falls through to
      // the pending mark, which apply_description sends later.
      if (session && entry->session && session->transport() && queue_control_flag(session->transport()->handle, 1)) {
        break;
      }
      // No transport yet: the next session's first description that allows it sends it.
      state->stream.control_flag_pending = true;
      state->stream.control_flag_value = 1;
      break;
    }
    default:
      break;
  }
  return true;
}

bool host_entry_muted(ViewerOwner& owner, const HostKey& host) {
  HostEntry* entry = owner.host_entry(host);
  const HostEngineState* state = entry ? host_engine_state(*entry) : nullptr;
  return state && state->muted;
}

bool set_host_entry_muted(ViewerOwner& owner, const HostKey& host, bool muted) {
  HostEntry* entry = owner.host_entry(host);
  HostEngineState* state = entry ? host_engine_state(*entry) : nullptr;
  if (!state) return false;
  state->muted = muted;
  return true;
}

bool select_host_display(ViewerOwner& owner, const HostKey& host, uint32_t display_id) {
  HostEntry* entry = owner.host_entry(host);
  HostEngineState* state = entry ? host_engine_state(*entry) : nullptr;
  if (!state) return false;
  const std::vector<desktop::DisplayEntry>& displays = state->stream.displays;
  auto found = std::ranges::find(displays, display_id, &desktop::DisplayEntry::id);
  if (found == displays.end()) return false;
  // A copy, so the choice does not depend on the displays list while ports and events run.
  const desktop::DisplayEntry chosen = *found;
  // Must be read before selected is overwritten. Picking the selected display again still tells
  // the transport but restarts nothing.
  const bool changed = state->stream.selected != display_id;
  with_host_stream(*entry, owner, [&](HostStream& s, StreamPorts& p) {
    s.selected = display_id;
    s.selected_copy = chosen;
    p.select_display(display_id);
    route_engine_event(s, p, ce::Reevaluate{});
  });
  // The running video shows the old display until its stream starts again
  // with a start record that names the new one.
  if (changed && entry->start_sent && session_phase(entry->control_state)) {
    reset_codec_choice(*entry);
    with_host_stream(*entry, owner,
                     [](HostStream& s, StreamPorts& p) { route_engine_event(s, p, ce::RestartRequested{}); });
  }
  return true;
}

HostKey text_pair(std::string_view mesh_id, std::string_view peer_id) {
  return HostKey{std::string(mesh_id), std::string(peer_id)};
}

}  // namespace corvanta::viewer
