#pragma once
// The engine's state of one host's desktop stream: when a stream starts,
// connects, ends or is retried; what the daemon's records do to the display
// and input state; when the start record goes out; which timers are armed.
//
// Everything runs on the main thread. The stream reaches its surroundings
// (the owner's timers and clock, the desktop session) only through
// `StreamPorts`, so it can be driven by the real owner or a script.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/connect_controller.hpp"
#include "desktop/core/daemon_records.hpp"
#include "desktop/core/host_access.hpp"
#include "desktop/core/viewer_settings.hpp"
#include "desktop/session/stream_params.hpp"

namespace corvanta::viewer {

// Kinds of the stream's timed events. The control timer and the retry carry
// the stream token; the rest carry the stream generation.
namespace stream_timer {
inline constexpr uint64_t kControl = 0;
inline constexpr uint64_t kStartTimeout = 1;
inline constexpr uint64_t kViewportOffer = 2;
inline constexpr uint64_t kRetry = 3;
inline constexpr uint64_t kAudioWait = 4;
}  // namespace stream_timer

inline constexpr double kStartTimeoutSeconds = 40;
inline constexpr double kViewportOfferSeconds = 0.5;
inline constexpr double kRetrySeconds = 2;
inline constexpr double kAudioWaitSeconds = 12;

enum class StreamState : uint8_t { Starting = 0, Running = 1, Idle = 2 };

// Display states, as the window shows them.
namespace display_state {
inline constexpr uint8_t kUnknown = 0;
inline constexpr uint8_t kNotOffered = 1;
inline constexpr uint8_t kNoDisplay = 2;
inline constexpr uint8_t kAwaitingAcknowledgement = 3;
inline constexpr uint8_t kReady = 4;
inline constexpr uint8_t kNone = 255;
}  // namespace display_state

namespace audio_state {
inline constexpr uint8_t kOff = 0;
inline constexpr uint8_t kWaiting = 1;
inline constexpr uint8_t kRunning = 2;
inline constexpr uint8_t kEnded = 3;
}  // namespace audio_state

struct StartRecord {
  uint32_t display_id = 0;
  uint32_t stream_id = 0;
  StreamRequest request;
  uint8_t flags = 0;
  uint8_t option = 0;
  friend bool operator==(const StartRecord&, const StartRecord&) = default;
};

class StreamPorts {
 public:
  virtual ~StreamPorts() = default;
  virtual double now() = 0;
  virtual void post_event(uint64_t kind, uint64_t data, double delay) = 0;
  virtual void drop_events(uint64_t kind, uint64_t data) = 0;
  // Replaces the stream's session with a new one for `generation` and starts it.
  virtual void open_session(uint64_t generation) = 0;
  virtual void close_session() = 0;
  virtual std::optional<std::string> open_reply_relay() = 0;
  // False when the transport is closed.
  virtual bool forward_start_record(const StartRecord& record) = 0;
  // False when the transport did not take it.
  virtual bool send_viewport(const ViewerViewport& viewport) = 0;
  virtual void clear_pending_viewport() = 0;
  virtual void select_display(uint32_t id) = 0;
  // False when there is no open transport to take it.
  virtual bool queue_control_flag(uint8_t value) = 0;
  virtual desktop::HostStatus host_status() = 0;
  // The owner holds the host (or a stream identity is not yet acknowledged).
  virtual bool host_held() = 0;
  // The host's fields the start record carries: its request and acknowledged
  // ids, and the audio output flag.
  virtual uint8_t& request_id() = 0;
  virtual bool& acknowledged_id() = 0;
  virtual bool audio_flag() = 0;
};

struct HostStream {
  StreamState state = StreamState::Idle;
  double started_at = 0;
  uint64_t token = 0;
  uint64_t generation = 0;
  bool audio_wanted = false;
  bool description_accepted = false;
  bool description_received = false;
  bool start_sent = false;
  bool audio_requested = false;
  bool viewport_sent = false;
  std::optional<ViewerViewport> sent_viewport;
  std::optional<ViewerViewport> offered_viewport;
  std::vector<desktop::DisplayEntry> displays;
  uint32_t stream_id = 0;  // the value the description carries beside its displays
  std::optional<uint32_t> selected;
  std::optional<desktop::DisplayEntry> selected_copy;
  std::optional<desktop::HostStatus> verdict;
  bool awaiting_ack = false;
  uint32_t awaited_sequence = 0;
  bool format_seen = false;
  uint8_t format_value = 0;
  uint32_t format_width = 0;
  uint32_t format_height = 0;
  desktop::ConnectController controller;
  uint64_t view_revision = 0;
  uint8_t display_state = display_state::kUnknown;
  uint8_t view_only = 0;
  std::optional<desktop::InputCapabilities> kept_capabilities;
  uint8_t saved_display_state = display_state::kNone;
  std::optional<desktop::InputCapabilities> saved_capabilities;
  uint32_t highest_sequence = 0;
  uint8_t control_flag_value = 0;
  bool control_flag_pending = false;
  std::optional<ViewerSettings> settings;
  bool remote_control_allowed = false;
  bool stream_start_flag = false;
  bool input_accepted = false;
  bool audio_start_pending = false;
  // Rises each time the next start is to ask for sound again; sound workers
  // started for an older value are replaced.
  uint64_t audio_generation = 0;
  std::optional<RelayClass> relay_class;
  uint8_t audio_state = audio_state::kOff;
  bool retry_armed = false;
  uint64_t retry_token = 0;

  bool idle() const { return state == StreamState::Idle; }
  // The controller's phase kind: 2 connecting, 3 live, 4 reconnecting.
  uint8_t control_state() const { return static_cast<uint8_t>(controller.phase.kind); }
};

// The next start asks the host for sound.
void request_audio_start(HostStream& stream);
void reset_host_stream(HostStream& stream, StreamPorts& ports);
void end_host_stream(HostStream& stream, StreamPorts& ports, uint8_t code);
void apply_stream_event(HostStream& stream, StreamPorts& ports, uint64_t generation, uint8_t code);
void reevaluate_host_capabilities(HostStream& stream, StreamPorts& ports);
void engine_state_apply(HostStream& stream, StreamPorts& ports, uint64_t generation,
                        const desktop::DaemonRecord& record);
void route_engine_event(HostStream& stream, StreamPorts& ports, const desktop::ControllerEvent& event);
// A timed event of the stream came due. The viewport offer goes out only
// when the transport takes it and it differs from the one last sent; a retry
// that finds nothing started keeps retrying every 2 s while the phase waits.
void stream_timer_due(HostStream& stream, StreamPorts& ports, uint64_t kind, uint64_t data);
// The window left full screen: the offer is withdrawn, and a host that was
// sent a viewport is sent the stream's own size again (the start record's),
// since a viewport cannot be taken back on the wire.
void withdraw_host_viewport(HostStream& stream, StreamPorts& ports);

}  // namespace corvanta::viewer
