/*
 * Runs one host's video stream as a state machine between the connection controller and the
 * transport behind StreamPorts. route_engine_event is the hub: it steps the controller with an
 * event and carries out the returned action, which may start, close or restart the stream or
 * schedule a retry. start_stream opens a session, the granted status marks it running, a
 * description with a usable display triggers the start record, and failures go back to the
 * controller as events. Status codes and records carry the stream's generation, so leftovers of an
 * earlier stream are ignored; retries go by the controller's token instead.
 */
#include "desktop/session/host_stream.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvanta::viewer {

namespace {

namespace ce = desktop::controller_event;
namespace ca = desktop::controller_action;
namespace dr = desktop::daemon_record;

namespace description_flag = desktop::description_flag;
namespace end_reason = desktop::end_reason;
namespace stream_status = desktop::stream_status;

bool settings_audio(const HostStream& s) { return s.settings && s.settings->audio; }

// Ends that a retry may cure while the host shows no usable display.
bool retryable_end(uint8_t code) {
  // The two range checks rely on the numeric order of the end_reason constants; a code added
  // inside one of them becomes non-retryable.
  return !(code == end_reason::Unexpected || (code >= end_reason::HostBusy && code <= end_reason::PermissionRevoked) ||
           (code >= end_reason::RestartNeeded && code <= end_reason::TakenOver));
}

std::optional<desktop::DisplayEntry> listed(const std::vector<desktop::DisplayEntry>& displays,
                                            std::optional<uint32_t> id) {
  if (!id) return std::nullopt;
  auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *id; });
  if (it == displays.end()) return std::nullopt;
  return *it;
}

// While the host settles (an acknowledgement awaited, the owner holding it, or
// no usable display shown) a direct or LAN link reads as relayed, so the
// controller does not restart the stream for a better path meanwhile.
desktop::HostStatus stream_verdict(const HostStream& s, StreamPorts& ports) {
  desktop::HostStatus status = ports.host_status();
  const bool settling = s.awaiting_ack || ports.host_held() || s.display_state == display_state::kNotOffered ||
                        s.display_state == display_state::kNoDisplay;
  using Link = desktop::LinkKind::Kind;
  if (settling && status.link && (status.link->kind == Link::Direct || status.link->kind == Link::Lan)) {
    status.link = desktop::LinkKind(Link::Relayed);
  }
  return status;
}

// A viewport counts as sent only once the transport took it, so a refused
// one is offered again by the next viewport event.
void send_offered_viewport(HostStream& s, StreamPorts& ports) {
  if (!s.offered_viewport) return;
  if (!ports.send_viewport(*s.offered_viewport)) return;
  s.viewport_sent = true;
  s.sent_viewport = s.offered_viewport;
}

void start_stream(HostStream& s, StreamPorts& ports, uint64_t token, bool audio_wanted) {
  // The reset must come before the increment, because it drops timers by the old generation
  // number. After the increment, late callbacks of the old stream fail the generation check.
  reset_host_stream(s, ports);
  ++s.generation;
  s.kept_capabilities.reset();
  s.stream_start_flag = true;
  s.display_state = display_state::kUnknown;
  s.state = StreamState::Starting;
  s.viewport_sent = false;
  s.sent_viewport.reset();
  s.token = token;
  s.audio_wanted = audio_wanted;
  s.description_accepted = false;
  s.description_received = false;
  s.start_sent = false;
  s.audio_requested = false;
  ports.post_event(stream_timer::kStartTimeout, s.generation, kStartTimeoutSeconds);
  ports.open_session(s.generation);
}

// What the start record asks for: the quality's size of the selected display.
StreamRequest own_stream_request(const HostStream& s) {
  std::optional<HostDisplay> display;
  // Each input has a fallback: without a listed display none is passed, without settings the
  // quality is Standard, without a relay class it is Direct. send_start_record sets relay_class
  // before it calls this.
  if (s.selected_copy) display = HostDisplay{s.selected_copy->width, s.selected_copy->height, s.selected_copy->scale};
  const Quality quality = s.settings ? s.settings->quality : Quality::Standard;
  return stream_request(quality, display, s.relay_class.value_or(RelayClass::Direct));
}

void send_start_record(HostStream& s, StreamPorts& ports, uint8_t description_flags) {
  s.relay_class = classify_relay_host(ports.open_reply_relay());
  // Sound is requested only when the controller's start asked for it and a request is still
  // pending. The pending mark is cleared after the record went out, so a failed send keeps it for
  // the next start.
  const bool audio_request = s.audio_wanted && s.audio_start_pending;
  StartRecord record{
      .display_id = s.selected.value_or(0),
      .stream_id = s.stream_id,
      .request = own_stream_request(s),
      .flags = start_record_flags({.show_cursor = s.settings && s.settings->show_cursor,
                                   .h265_allowed = ports.acknowledged_id(),
                                   .settings_audio = settings_audio(s),
                                   .audio_requested = audio_request,
                                   .audio_flag = ports.audio_flag()}),
      .option = ports.request_id(),
  };
  if (!ports.forward_start_record(record)) {
    end_host_stream(s, ports, end_reason::ConnectionLost);
    // end_host_stream may already have started a new stream through the controller, so nothing
    // below may touch the state.
    return;
  }
  if (audio_request) s.audio_start_pending = false;
  s.audio_requested = audio_request;
  s.start_sent = true;
  if (s.description_accepted) send_offered_viewport(s, ports);
  s.remote_control_allowed = s.input_accepted;
  s.display_state = display_state::kReady;
  s.view_only = s.input_accepted ? 0 : 1;
  // The window shows another state now: the display is ready and input may flow.
  ++s.view_revision;
  // Three outcomes: sound on and offered waits with a timer, sound on but not offered counts as
  // ended, sound off is off.
  if (settings_audio(s) && (description_flags & description_flag::AudioOffered)) {
    s.audio_state = audio_state::kWaiting;
    ports.post_event(stream_timer::kAudioWait, s.generation, kAudioWaitSeconds);
  } else {
    s.audio_state = settings_audio(s) ? audio_state::kEnded : audio_state::kOff;
  }
}

// Works in two modes. Until the start record is out, a description picks the display and triggers
// that record; afterwards it refreshes the display list and may end a pause. Input permission is
// granted in the first mode and can only be withdrawn in the second.
void apply_description(HostStream& s, StreamPorts& ports, const dr::StreamDescription& d) {
  const bool was_accepted = s.description_accepted;
  s.description_accepted = (d.flags & description_flag::Accepted) != 0;
  if (!s.description_accepted) {
    ports.drop_events(stream_timer::kViewportOffer, s.generation);
    s.viewport_sent = false;
    ports.clear_pending_viewport();
  }
  s.description_received = true;
  // The first description of a stream sets the capabilities even when it has none; a later one
  // without them keeps the earlier.
  if (s.stream_start_flag || d.input_capabilities) s.kept_capabilities = d.input_capabilities;
  s.stream_start_flag = false;
  s.highest_sequence = std::max(s.highest_sequence, d.generation);
  s.displays = d.displays;
  s.stream_id = d.stream_id;
  const bool offered = (d.flags & description_flag::DisplayOffered) != 0;
  const bool both_input_bits = (d.flags & description_flag::Control) == description_flag::Control;

  if (s.start_sent) {
    ++s.view_revision;
    if (offered && !s.displays.empty()) {
      if (s.selected) ports.select_display(*s.selected);
      s.selected_copy = listed(s.displays, s.selected);
      // While an acknowledgement is awaited, only a newer generation resumes: with 7 awaited, 7
      // does not, 8 does. Otherwise only a return from a missing or unoffered display does.
      const bool resume = s.awaiting_ack ? d.generation > s.awaited_sequence
                                         : (s.display_state == display_state::kNotOffered ||
                                            s.display_state == display_state::kNoDisplay);
      if (resume) {
        s.awaiting_ack = false;
        s.saved_display_state = display_state::kNone;
        s.control_flag_pending = false;
        s.input_accepted = both_input_bits && s.input_accepted;
        s.remote_control_allowed = s.input_accepted;
        s.display_state = display_state::kReady;
        s.view_only = s.input_accepted ? 0 : 1;
        reevaluate_host_capabilities(s, ports);
      }
    } else {
      s.display_state = offered ? display_state::kNoDisplay : display_state::kNotOffered;
      s.remote_control_allowed = false;
      route_engine_event(s, ports, ce::Reevaluate{});
    }
    // Checks idle and start_sent again because the events above can reset or restart the stream.
    // The viewport goes out here only when acceptance switches from off to on.
    if (s.description_accepted && !was_accepted && s.offered_viewport && !s.idle() && s.start_sent) {
      send_offered_viewport(s, ports);
    }
    return;
  }

  s.awaiting_ack = false;
  s.input_accepted = both_input_bits;
  if (offered && !s.displays.empty()) {
    s.saved_display_state = display_state::kNone;
    s.control_flag_pending = false;
    s.selected = desktop::choose_display(s.selected, s.displays);
    s.selected_copy = listed(s.displays, s.selected);
    if (!s.idle()) send_start_record(s, ports, d.flags);
  } else if (offered) {
    s.display_state = display_state::kNoDisplay;
    s.control_flag_pending = false;
  } else {
    s.display_state = display_state::kNotOffered;
    // The mark clears only when the transport took the flag; a refusal leaves it for the next
    // description.
    if (s.control_flag_pending && (d.flags & description_flag::ByteControlAllowed) && !s.idle() &&
        ports.queue_control_flag(s.control_flag_value)) {
      s.control_flag_pending = false;
    }
  }
}

}  // namespace

void request_audio_start(HostStream& s) {
  s.audio_start_pending = true;
  ++s.audio_generation;
}

// Does nothing on an idle stream, so callers may repeat it. It keeps token, selected and
// offered_viewport: callers still report the token to the controller afterwards, and the choices
// carry over to the next start. The kRetry timer is not dropped here, as it goes by token and
// outlives the stream.
void reset_host_stream(HostStream& s, StreamPorts& ports) {
  if (s.idle()) return;
  s.state = StreamState::Idle;
  ports.drop_events(stream_timer::kViewportOffer, s.generation);
  ports.drop_events(stream_timer::kStartTimeout, s.generation);
  ports.drop_events(stream_timer::kAudioWait, s.generation);
  ports.close_session();
  s.audio_state = audio_state::kOff;
  s.remote_control_allowed = false;
  s.input_accepted = false;
  s.display_state = display_state::kUnknown;
  ++s.view_revision;
  s.highest_sequence = 0;
  s.awaiting_ack = false;
  s.format_seen = false;
  s.selected_copy.reset();
  s.relay_class.reset();
}

void end_host_stream(HostStream& s, StreamPorts& ports, uint8_t code) {
  const double now = ports.now();
  if (s.idle()) return;
  bool request_consumed = false;
  // Clearing acknowledged_id makes the next start record go out without h265_allowed, unless it is
  // turned on again. A second end of this kind then reports retry_allowed 0.
  if (code == end_reason::NoCommonVideoFormat && ports.acknowledged_id()) {
    ports.request_id() = 1;
    ports.acknowledged_id() = false;
    request_consumed = true;
  }
  // Duration and display state are read before the reset, which clears what they depend on.
  // Started at 10 and ended at 25 gives 15; a stream that never ran gives 0.
  const double elapsed = s.state == StreamState::Running ? now - s.started_at : 0;
  const uint8_t shown = s.display_state;
  if (shown == display_state::kNotOffered || shown == display_state::kNoDisplay) {
    const auto kept = s.kept_capabilities;
    reset_host_stream(s, ports);
    const auto& phase = s.controller.phase;
    // The controller is not told about this end: it stays Live for this token while the stream is
    // idle, and the kRetry timer asks again.
    if (retryable_end(code) && phase.kind == desktop::ConnectPhase::Kind::Live && phase.value == s.token) {
      s.saved_display_state = shown;
      s.saved_capabilities = kept;
      s.retry_armed = true;
      s.retry_token = s.token;
      ports.post_event(stream_timer::kRetry, s.token, kRetrySeconds);
      return;
    }
  } else {
    reset_host_stream(s, ports);
  }
  route_engine_event(s, ports,
                     ce::SessionEnded{.attempt = s.token,
                                      .duration = elapsed,
                                      .reason = code,
                                      .end_flags = static_cast<uint8_t>(s.description_received ? 1 : 0),
                                      .busy_kind = static_cast<uint8_t>(s.audio_requested ? 1 : 0),
                                      .retry_allowed = static_cast<uint8_t>(request_consumed ? 1 : 0)});
}

void apply_stream_event(HostStream& s, StreamPorts& ports, uint64_t generation, uint8_t code) {
  if (s.idle() || generation != s.generation) return;
  if (code == stream_status::Granted) {
    s.state = StreamState::Running;
    s.started_at = ports.now();
    auto relay = ports.open_reply_relay();
    ports.drop_events(stream_timer::kStartTimeout, s.generation);
    route_engine_event(s, ports, ce::SessionEstablished{std::move(relay), s.token});
  } else if (code <= stream_status::Ended) {
    // Granted is handled above, so what remains up to Ended is a failed open, and the cast needs
    // these codes to match DesktopOpenOutcome's values. The reset comes first because the
    // controller may answer by starting a new stream, which a later reset would close.
    reset_host_stream(s, ports);
    route_engine_event(s, ports, ce::OpenResult{s.token, static_cast<desktop::DesktopOpenOutcome>(code)});
  } else if (code == stream_status::AudioEnded) {
    ports.drop_events(stream_timer::kAudioWait, s.generation);
    if (s.audio_state == audio_state::kWaiting || s.audio_state == audio_state::kRunning) {
      s.audio_state = audio_state::kEnded;
    }
  } else if (code == stream_status::AudioRunning) {
    // Sound that arrives after the wait ran out still counts, so kEnded may go back to running;
    // kOff stays off.
    if (s.audio_state == audio_state::kWaiting || s.audio_state == audio_state::kEnded) {
      ports.drop_events(stream_timer::kAudioWait, s.generation);
      s.audio_state = audio_state::kRunning;
    }
  }
}

void reevaluate_host_capabilities(HostStream& s, StreamPorts& ports) {
  // route_engine_event stores the verdict it used, so an unchanged one does not step the
  // controller.
  if (s.verdict == stream_verdict(s, ports)) return;
  route_engine_event(s, ports, ce::Reevaluate{});
}

void route_engine_event(HostStream& s, StreamPorts& ports, const desktop::ControllerEvent& event) {
  const desktop::HostStatus verdict = stream_verdict(s, ports);
  s.verdict = verdict;
  const desktop::ControllerAction action = desktop::connect_controller_step(s.controller, event, verdict);
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ca::Start>) {
          start_stream(s, ports, a.attempt, a.start_flag != 0);
        } else if constexpr (std::is_same_v<A, ca::Close>) {
          // A close for an older attempt must not take down the stream of a newer one.
          if (s.token == a.attempt) reset_host_stream(s, ports);
        } else if constexpr (std::is_same_v<A, ca::ScheduleRetry>) {
          ports.post_event(stream_timer::kControl, a.token, a.delay);
        } else if constexpr (std::is_same_v<A, ca::Restart>) {
          if (s.token == a.old_attempt) reset_host_stream(s, ports);
          start_stream(s, ports, a.new_attempt, a.start_flag != 0);
        }
      },
      action);
  const uint8_t control = s.control_state();
  if (control < 2 || control > 4) {
    s.saved_display_state = display_state::kNone;
    // The retry is dropped by the token it was armed with, since the action above may have given
    // the stream another one.
    if (s.retry_armed) {
      s.retry_armed = false;
      ports.drop_events(stream_timer::kRetry, s.retry_token);
    }
  }
}

void engine_state_apply(HostStream& s, StreamPorts& ports, uint64_t generation, const desktop::DaemonRecord& record) {
  // This is the stream's own generation, not the one inside a description or a generation change.
  if (s.idle() || generation != s.generation) return;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, dr::StreamDescription>) {
          apply_description(s, ports, r);
        } else if constexpr (std::is_same_v<R, dr::VideoFormat>) {
          s.format_seen = true;
          s.format_value = r.codec;
          if (r.width != s.format_width || r.height != s.format_height) {
            s.format_width = r.width;
            s.format_height = r.height;
            ++s.view_revision;
          }
        } else if constexpr (std::is_same_v<R, dr::GenerationChange>) {
          // Routed before awaiting_ack is set: from then on a direct link reads as relayed, so the
          // controller still judges the link without that hold.
          route_engine_event(s, ports, ce::Reevaluate{});
          s.awaiting_ack = true;
          s.awaited_sequence = r.generation;
          s.remote_control_allowed = false;
          ++s.view_revision;
          s.display_state = display_state::kAwaitingAcknowledgement;
          s.view_only = r.code;
        } else if constexpr (std::is_same_v<R, dr::SessionEnd>) {
          // Clamped rather than cut: 300 becomes 255, where a plain cast would give 44.
          const uint8_t code = static_cast<uint8_t>(std::min<uint16_t>(r.reason, 255));
          if (code == end_reason::ViewOnly) {
            // The host took input back; the picture keeps coming.
            s.input_accepted = false;
            s.remote_control_allowed = false;
            ++s.view_revision;
            // In the other display states view_only can hold the generation change's code, so it
            // is left alone.
            if (s.display_state == display_state::kReady) s.view_only = 1;
          } else {
            end_host_stream(s, ports, code);
          }
        }
      },
      record);
}

void withdraw_host_viewport(HostStream& s, StreamPorts& ports) {
  s.offered_viewport.reset();
  if (s.idle()) return;
  ports.drop_events(stream_timer::kViewportOffer, s.generation);
  ports.clear_pending_viewport();
  // The host needs correcting only if the transport took a viewport before. Then the stream's own
  // size replaces it, clamped so that 70000 becomes 65535 rather than wrapping to 4464.
  const bool was_sent = std::exchange(s.viewport_sent, false);
  s.sent_viewport.reset();
  if (!was_sent || !s.start_sent || !s.description_accepted) return;
  const StreamRequest own = own_stream_request(s);
  (void)ports.send_viewport(ViewerViewport{static_cast<uint16_t>(std::min<uint32_t>(own.width, 0xffff)),
                                           static_cast<uint16_t>(std::min<uint32_t>(own.height, 0xffff)), 100});
}

// The meaning of data depends on kind: the controller's token for kControl and kRetry, the stream
// generation for kStartTimeout, kViewportOffer and kAudioWait. kControl passes it on to the
// controller; the others compare it here and drop stale timers.
void stream_timer_due(HostStream& s, StreamPorts& ports, uint64_t kind, uint64_t data) {
  switch (kind) {
    case stream_timer::kControl:
      route_engine_event(s, ports, ce::RetryDue{data});
      break;
    case stream_timer::kStartTimeout:
      if (s.idle() || data != s.generation) return;
      reset_host_stream(s, ports);
      route_engine_event(s, ports, ce::OpenResult{s.token, desktop::DesktopOpenOutcome::Unreachable});
      break;
    case stream_timer::kViewportOffer:
      if (s.idle() || data != s.generation || !s.start_sent || !s.description_accepted) return;
      if (s.viewport_sent && s.sent_viewport == s.offered_viewport) return;
      send_offered_viewport(s, ports);
      break;
    case stream_timer::kRetry: {
      s.retry_armed = false;
      const auto waiting = [&] {
        return s.controller.phase.kind == desktop::ConnectPhase::Kind::Live && s.controller.phase.value == data;
      };
      if (!waiting()) return;
      route_engine_event(s, ports, ce::RetryRequested{});
      // Checked again because the event may have moved the controller on. If no stream started and
      // it is still Live on this token, the timer is armed once more, so the retry repeats after
      // kRetrySeconds.
      if (s.idle() && waiting()) {
        s.retry_armed = true;
        s.retry_token = data;
        ports.post_event(stream_timer::kRetry, data, kRetrySeconds);
      }
      break;
    }
    case stream_timer::kAudioWait:
      if (s.idle() || data != s.generation) return;
      if (s.audio_state == audio_state::kWaiting) s.audio_state = audio_state::kEnded;
      break;
    default:
      break;
  }
}

}  // namespace corvanta::viewer
