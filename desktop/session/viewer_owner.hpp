#pragma once
// The GTK-thread registry of remote desktop viewing: one entry per host a
// viewer is attached to, the mesh targets those entries copy, the live
// desktop sessions with their transports, the events waiting for the engine
// and the closer that tears transports down off the main thread.
//
// Everything here runs on the main thread. The engine's side is reached
// through `ViewerEngineOps` and `EngineSink`; the engine may call back into
// the owner from them, so the owner never holds a borrow across such a call.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/control/mesh_target.hpp"
#include "desktop/core/daemon_records.hpp"
#include "desktop/core/handshake.hpp"
#include "desktop/core/host_key.hpp"
#include "common/cell/borrow_cell.hpp"
#include "desktop/session/meter.hpp"
#include "desktop/session/session_queue.hpp"
#include "desktop/session/transport.hpp"
#include "desktop/session/viewer_closer.hpp"

namespace corvanta::viewer {

// ---- sessions' identity ----------------------------------------------------

// Tells one session apart from any other of the same host and generation.
struct SessionToken {};
using SessionTokenRef = std::shared_ptr<const SessionToken>;

struct SessionId {
  SessionTokenRef token;
  uint64_t generation = 0;
};

// ---- the engine's sink -----------------------------------------------------

namespace sink_event {
// Orders the engine's view of a session; the sink must take it. `reason` is
// the revocation kind (0..2), the record fence byte (0, 1) or the phase
// (2..4) at a session's close.
struct PriorityFence {
  HostKey host;
  SessionTokenRef token;
  uint64_t generation = 0;
  uint64_t second_generation = 0;
  uint8_t reason = 0;
};
struct Record {
  HostKey host;
  SessionTokenRef token;
  uint64_t generation = 0;
  DesktopRecord record;
  std::optional<StreamIdentity> identity;
};
struct StreamStatus {
  HostKey host;
  SessionTokenRef token;
  uint64_t generation = 0;
  uint8_t code = 0;
};
struct StreamNotice {
  HostKey host;
  SessionTokenRef token;
  uint64_t generation = 0;
};
}  // namespace sink_event

using SinkEvent =
    std::variant<sink_event::PriorityFence, sink_event::Record, sink_event::StreamStatus, sink_event::StreamNotice>;

class EngineSink {
 public:
  virtual ~EngineSink() = default;
  // Nothing when taken; the same event when the engine cannot take it now.
  virtual std::optional<SinkEvent> deliver(SinkEvent event) = 0;
};

// ---- host entries ----------------------------------------------------------

namespace engine_event {
struct HostChanged {};
struct Update {
  std::optional<control::PeerEntryWire> peer;
  double time = 0;
  bool quiet = false;
};
struct OptionChanged {};
}  // namespace engine_event

using EngineEvent = std::variant<engine_event::HostChanged, engine_event::Update, engine_event::OptionChanged>;

inline constexpr uint8_t kStreamRunning = 4;
inline constexpr uint8_t kStreamAwaitingDescription = 3;
inline constexpr uint8_t kAudioEndedState = 3;

// The owner's fields of a host's state; the rest is the engine's, in `engine`.
struct HostEntry {
  HostKey key;
  std::optional<uint64_t> session;  // generation of the host's current session
  bool attached = false;
  bool attach_seen = false;
  bool h265_flag = false;
  bool audio_flag = false;
  uint8_t codec_choice = 1;
  bool h265_allowed = false;
  std::optional<control::MeshTargetCopy> target;
  bool target_applied = false;
  bool suspended_copy = false;
  bool closed_copy = false;
  std::string peer_label;
  std::optional<double> last_refresh;
  uint8_t stream_state = 0;
  uint8_t audio_state = 0;
  bool wanted = false;
  bool start_sent = false;
  uint8_t control_state = 0;
  std::optional<uint64_t> progress_mark;
  bool progress_pending = false;
  uint32_t input_blocking = 0;
  bool epoch_check = false;
  uint32_t epoch = 0;
  uint32_t progress_floor = 0;
  std::optional<uint32_t> host_option;
  uint32_t video_width = 0;
  uint32_t video_height = 0;
  uint8_t meter_state = 0;
  uint8_t meter_mode = 0;
  bool meter_visible = false;
  std::any engine;  // the engine's per-host state
};

class ViewerOwner;

// What the owner asks of the viewer engine.
class ViewerEngineOps {
 public:
  virtual ~ViewerEngineOps() = default;
  virtual std::any initial_host_state(const HostKey& key) = 0;
  virtual void route_event(HostEntry& entry, ViewerOwner& owner, const EngineEvent& event) = 0;
  // A decoded daemon record, or a session end the owner made up (incompatible
  // versions, restart needed or no common video format).
  virtual void apply_record(HostEntry& entry, ViewerOwner& owner, uint64_t generation,
                            const desktop::DaemonRecord& record) = 0;
  virtual void reevaluate_controls(HostEntry& entry, ViewerOwner& owner) = 0;
  virtual void stream_status(HostEntry& entry, ViewerOwner& owner, uint64_t generation, uint8_t code) = 0;
  virtual void end_session(HostEntry& entry, ViewerOwner& owner, uint8_t reason) = 0;
  virtual void delayed_event(ViewerOwner& owner, const HostKey& host, uint64_t kind, uint64_t data) = 0;
  virtual bool apply_host_value(ViewerOwner& owner, const HostKey& host, const std::any& value) = 0;
};

// ---- meters ------------------------------------------------------------------

struct HostMeter {
  bool running = false;
  double start = 0;
  bool has_rates = false;
  double bitrate = 0;
  double frame_rate = 0;
  double total = 0;
  double last_sample = 0;
  uint64_t last_bytes = 0;
  uint64_t last_frames = 0;
  std::shared_ptr<Meter> transport_meter = std::make_shared<Meter>();
  std::shared_ptr<const std::string> cached_text;
  uint32_t cached_width = 0;
  uint32_t cached_height = 0;
  uint8_t cached_unlock = 2;  // 2: nothing cached
};

using HostMeterCell = std::shared_ptr<BorrowCell<HostMeter>>;
using MeterMap = std::map<HostKey, HostMeterCell>;

struct MeterReport {
  std::optional<std::string> text;
  uint8_t flag = 2;  // 2: no report
};

// ---- slots -------------------------------------------------------------------

struct SessionSlot {
  SessionTokenRef token;
  uint64_t generation = 0;
  std::optional<SpawnedTransport> transport;  // absent when admission was refused
  std::optional<StreamIdentity> acknowledged;
  ControlState current_state;
  StreamIdentity current_identity;
  uint8_t current_flag = 2;  // 2: nothing drained yet, else the revoked flag
};

using SlotKey = std::pair<HostKey, uint64_t>;
// A slot's key without a copy of the host key, for lookups.
struct SlotKeyRef {
  const HostKey& host;
  uint64_t generation = 0;
};
struct SlotKeyLess {
  using is_transparent = void;
  static std::tuple<const HostKey&, const uint64_t&> tied(const SlotKey& key) { return {key.first, key.second}; }
  static std::tuple<const HostKey&, const uint64_t&> tied(const SlotKeyRef& key) { return {key.host, key.generation}; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return tied(a) < tied(b);
  }
};
using SlotMap = std::map<SlotKey, SessionSlot, SlotKeyLess>;

struct PendingRevocation {
  ControlState state;
  StreamIdentity identity;
  uint8_t flag = 0;
};

// ---- the owner -----------------------------------------------------------------

// Opens a fresh checked control connection for a host's desktop stream.
using HostConnect = std::function<Expected<OwnedFd, desktop::HandshakeError>(const HostKey&)>;

struct TransportStart {
  std::string peer_id;
  std::string pairing_token;
  uint64_t generation = 0;
  DesktopConnect connect;
  TransportClock clock;
  std::shared_ptr<Meter> meter;
};
using TransportStarter = std::function<SpawnedTransport(TransportStart)>;

struct OwnerLimits {
  uint64_t max_hosts = 8;
  uint64_t max_transports = 8;
  uint64_t events_per_pump = 32;
};

struct OwnerServices {
  HostConnect connect;
  TransportClock clock;  // nanoseconds since the engine started
  std::shared_ptr<ViewerEngineOps> engine;
  std::unique_ptr<EngineSink> sink;
  // Both default to the real desktop transport.
  TransportStarter start_transport;
  TransportCloser close_transport;
  // Read once, by the first meter report.
  std::function<bool()> meter_unlocked;
};

struct DelayedEvent {
  uint64_t kind = 0;
  uint64_t data = 0;
  HostKey host;
  double due = 0;
};

// What sessions share with the owner.
struct OwnerShared {
  HostConnect connect;
  TransportClock clock;
  TransportStarter start_transport;
  std::shared_ptr<CloserHandle> closer;
  std::shared_ptr<BorrowCell<MeterMap>> meters = std::make_shared<BorrowCell<MeterMap>>("viewer meters");
  std::shared_ptr<BorrowCell<SlotMap>> slots = std::make_shared<BorrowCell<SlotMap>>("viewer slots");
  std::shared_ptr<BorrowCell<std::unique_ptr<EngineSink>>> sink;
  std::shared_ptr<BorrowCell<uint8_t>> phase = std::make_shared<BorrowCell<uint8_t>>("viewer phase", 3);

  double now() const { return static_cast<double>(clock()) / 1e9; }
  HostMeterCell meter_for(const HostKey& key);
};

class ViewerOwner {
 public:
  static IoResult<std::unique_ptr<ViewerOwner>> create(OwnerServices services, bool h265_available,
                                                       bool audio_available, OwnerLimits limits);

  // Whether `attach_host` would take the host now.
  bool admits_host(const HostKey& key) const;
  bool attach_host(const HostKey& key);
  bool open_host_entry(const HostKey& key);
  void detach_host(const HostKey& key);

  void set_mesh_target(const std::string& mesh, control::MeshTargetCopy target);
  void raise_applied_stamp(const std::string& mesh, uint64_t value);
  void forget_mesh(const std::string& mesh);
  void refresh_mesh_hosts(const std::optional<std::string>& mesh);
  // The engine's step when the sleep state changes: no mesh counts as
  // applied until a newer applied stamp arrives.
  void raise_stamp_floor();

  bool set_host_held(const HostKey& key, bool held);
  bool apply_host_value(const HostKey& key, const std::any& value);
  bool set_host_option(const HostKey& key, uint32_t value);

  void end_host_session(const HostKey& key, const SessionId& id);
  void mark_host_closed(const HostKey& key, const SessionId& id);
  bool apply_host_state(const HostKey& key, const SessionId& id, bool reason_flag);
  bool record_stream_progress(const HostKey& key, const SessionId& id, uint64_t mark, uint32_t floor_value,
                              uint32_t epoch);
  void forward_stream_event(const HostKey& key, const SessionId& id);

  void begin_owner_shutdown();

  // Sessions (their records live in desktop_session.cpp).
  std::optional<SessionId> find_session_slot(const HostKey& key);
  std::optional<SpawnedTransport> host_transport(const HostKey& key);
  std::optional<PendingRevocation> pending_host_revocation(const HostKey& key);
  void acknowledge_stream_identity(const HostKey& key, const SessionTokenRef& token, uint64_t generation,
                                   const std::optional<StreamIdentity>& identity);
  void drain_host_revocations();
  struct VideoSource {
    SpawnedTransport transport;
    StreamIdentity identity;
  };
  std::optional<VideoSource> session_video_source(const HostKey& key, const SessionTokenRef& token,
                                                  uint64_t generation);

  // The pump (session_pump.cpp).
  uint64_t pump_session_events();
  void post_delayed_event(const HostKey& key, uint64_t kind, uint64_t data, double delay);
  // Removes the host's delayed events of this kind and data; the rest keep their order.
  void drop_matching_entries(const HostKey& key, uint64_t kind, uint64_t data);
  MeterReport session_meter_report(const HostKey& key);
  void refresh_host_meters();

  // Read access for the engine and tests.
  HostEntry* host_entry(const HostKey& key);
  const std::map<HostKey, HostEntry>& hosts() const { return hosts_; }
  const std::vector<DelayedEvent>& delayed() const { return delayed_; }
  bool has_meter(const HostKey& key);
  bool closed() const { return closed_; }
  bool suspended() const { return suspended_; }
  // No host, session, timed or parked event: a pass has nothing to move.
  bool at_rest() const {
    return hosts_.empty() && delayed_.empty() && parked_.empty() && held_.empty() && shared_->slots->borrow()->empty();
  }
  void set_suspended(bool suspended) { suspended_ = suspended; }
  uint8_t phase() { return *shared_->phase->borrow_mut(); }
  void set_phase(uint8_t value) { *shared_->phase->borrow_mut() = value; }
  double now() const { return shared_->now(); }
  const std::shared_ptr<OwnerShared>& shared() const { return shared_; }
  const std::shared_ptr<CloserHandle>& closer() const { return shared_->closer; }

 private:
  ViewerOwner(std::shared_ptr<OwnerShared> shared, std::shared_ptr<ViewerEngineOps> engine,
              std::function<bool()> meter_unlocked, bool h265, bool audio, OwnerLimits limits)
      : shared_(std::move(shared)),
        engine_(std::move(engine)),
        meter_unlocked_source_(std::move(meter_unlocked)),
        h265_available_(h265),
        audio_available_(audio),
        limits_(limits) {}

  void refresh_host_entry(const HostKey& key);
  // A copy of the host's current slot.
  std::optional<SessionSlot> current_slot(const HostKey& key);
  void route(HostEntry& entry, const EngineEvent& event) { engine_->route_event(entry, *this, event); }
  // The entry when `id` is the host's current session.
  HostEntry* matching_entry(const HostKey& key, const SessionId& id);
  bool recompute_wanted(HostEntry& entry);
  void apply_with_phase(HostEntry& entry, uint64_t generation, const desktop::DaemonRecord& record);
  std::optional<SinkEvent> deliver(SinkEvent event);
  void deliver_priority(SinkEvent event, const char* refusal);
  bool handle_session_event(const SlotKey& slot, const SessionTokenRef& token, SessionEvent event);
  void drop_host_events(const HostKey& key);
  bool meter_unlocked();

  std::shared_ptr<OwnerShared> shared_;
  std::shared_ptr<ViewerEngineOps> engine_;
  std::function<bool()> meter_unlocked_source_;
  std::optional<bool> meter_unlocked_;
  std::vector<DelayedEvent> delayed_;
  std::unordered_map<std::string, std::optional<control::MeshTargetCopy>> targets_;
  std::unordered_map<std::string, uint64_t> applied_stamps_;
  std::unordered_map<std::string, uint64_t> entry_stamps_;
  std::map<HostKey, HostEntry> hosts_;
  uint64_t stamp_counter_ = 0;
  uint64_t stamp_floor_ = 0;
  bool h265_available_;
  bool audio_available_;
  bool suspended_ = false;
  bool closed_ = false;
  OwnerLimits limits_;
  uint64_t pump_cursor_ = 0;
  struct Parked {
    SessionTokenRef token;
    sink_event::Record event;
  };
  std::map<SlotKey, Parked> parked_;
  std::set<HostKey> held_;
  // What the revocation drain hands on, kept so a warm drain allocates nothing.
  struct DrainedSlot {
    SlotKey key;
    SessionTokenRef token;
    std::shared_ptr<SessionQueue> queue;
  };
  std::vector<DrainedSlot> drain_scratch_;
};

// One attempt to view one host; the engine's per-host state owns it.
class DesktopSession {
 public:
  DesktopSession(ViewerOwner& owner, HostKey key, uint64_t generation);
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;
  DesktopSession(DesktopSession&&) = default;
  ~DesktopSession();

  const HostKey& key() const { return key_; }
  uint64_t generation() const { return generation_; }
  const SessionTokenRef& token() const { return token_; }
  SessionId id() const { return {token_, generation_}; }
  const std::optional<SpawnedTransport>& transport() const { return transport_; }

  void start();
  bool forward_start_record(uint32_t id1, uint32_t id2, uint32_t width, uint32_t height, uint8_t frame_rate,
                            uint32_t bitrate, uint8_t flags, uint8_t option);
  void clear_pending_viewport();
  // Removes the slot, fences the engine and hands the transport to the closer.
  void release();

 private:
  HostKey key_;
  uint64_t generation_;
  SessionTokenRef token_;
  std::shared_ptr<OwnerShared> shared_;
  HostMeterCell meter_;
  std::optional<SpawnedTransport> transport_;
  std::optional<TransportAdmission> admission_;
  bool released_ = false;
};

inline DesktopSession new_desktop_session(ViewerOwner& owner, const HostKey& key, uint64_t generation) {
  return DesktopSession(owner, key, generation);
}
inline void start_desktop_session(DesktopSession& session) { session.start(); }
inline void close_desktop_session(DesktopSession session) { session.release(); }

}  // namespace corvanta::viewer
