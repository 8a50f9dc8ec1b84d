/*
 * Drives a ViewerOwner without a daemon or transport threads: the fixture joins a settable clock,
 * an engine that logs the events and records routed to it, a sink that logs or refuses events, and
 * a starter that hands out transports with bare session queues. A test fills such a queue with
 * post_record or post_status, lets the owner work, then reads the logs. Clock value and sink log
 * sit behind shared pointers, so what the test changes later reaches the copies the owner holds.
 * Sessions opened by the fake engine belong to it and are released before the owner shuts down.
 */
#pragma once
// Test support for the viewer owner: a recording engine, a sink that takes
// or refuses on demand, a settable clock and transports without threads
// whose session queues the test fills by hand.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/stream_codes.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer::testing {

// Starts at one second, so advance(0.5) leads to 1,500,000,000 ns. set takes an absolute time and
// can also move the clock back.
struct FakeClock {
  std::shared_ptr<std::atomic<uint64_t>> ns = std::make_shared<std::atomic<uint64_t>>(1'000'000'000);
  void advance(double seconds) { *ns += static_cast<uint64_t>(seconds * 1e9); }
  void set(double seconds) { *ns = static_cast<uint64_t>(seconds * 1e9); }
  TransportClock clock() const {
    // Captures the shared counter and not the FakeClock, so the callable follows later changes and
    // may outlive this object.
    return [ns = ns] { return ns->load(); };
  }
};

struct EngineCall {
  std::string what;  // "changed", "update", "quiet-update", "option", "record", "status", "end", "delayed", "value"
  HostKey host;
  uint64_t number = 0;  // generation, code, reason or kind
  std::optional<desktop::DaemonRecord> record;
};

class FakeEngine final : public ViewerEngineOps {
 public:
  std::vector<EngineCall> calls;
  std::map<HostKey, std::unique_ptr<DesktopSession>> sessions;
  bool value_answer = true;

  std::any initial_host_state(const HostKey&) override { return {}; }
  void route_event(HostEntry& entry, ViewerOwner&, const EngineEvent& event) override {
    // An event holds one alternative, so at most one of these checks logs it; other kinds of event
    // leave no entry.
    if (std::holds_alternative<engine_event::HostChanged>(event)) calls.push_back({"changed", entry.key});
    if (std::holds_alternative<engine_event::OptionChanged>(event)) calls.push_back({"option", entry.key});
    if (auto* update = std::get_if<engine_event::Update>(&event)) {
      // A quiet update keeps the same word and is told apart by number 1, so counting "update"
      // takes in quiet and other ones alike.
      calls.push_back({update->peer ? "peer-update" : "update", entry.key, update->quiet ? 1u : 0u});
    }
  }
  void apply_record(HostEntry& entry, ViewerOwner& owner, uint64_t generation,
                    const desktop::DaemonRecord& record) override {
    // The phase can only be observed from inside the call, so it is saved for the test; the next
    // record or status overwrites it.
    phase_seen = owner.phase();
    calls.push_back({"record", entry.key, generation, record});
  }
  void reevaluate_controls(HostEntry&, ViewerOwner&) override {}
  void stream_status(HostEntry& entry, ViewerOwner& owner, uint64_t generation, uint8_t code) override {
    phase_seen = owner.phase();
    calls.push_back({"status", entry.key, code});
    // A status from a generation that is no longer the host's current one is logged but must not
    // close the session that replaced it.
    if (entry.session != generation) return;
    if (desktop::stream_status::ends_stream(code)) close(owner, entry.key);
  }
  void end_session(HostEntry& entry, ViewerOwner&, uint8_t reason) override {
    // Only logs the reason; the session stays open until close is called.
    calls.push_back({"end", entry.key, reason});
  }
  void delayed_event(ViewerOwner&, const HostKey& host, uint64_t kind, uint64_t) override {
    calls.push_back({"delayed", host, kind});
  }
  bool apply_host_value(ViewerOwner&, const HostKey& host, const std::any&) override {
    calls.push_back({"value", host});
    return value_answer;
  }

  // Starts a session for the host as the engine would.
  DesktopSession& open(ViewerOwner& owner, const HostKey& key, uint64_t generation) {
    auto session = std::make_unique<DesktopSession>(owner, key, generation);
    session->start();
    // The host must already have an entry in the owner. The entry names the new generation before
    // the replaced session is released below.
    owner.host_entry(key)->session = generation;
    auto& slot = sessions[key];
    // The slot is null when the host had no session before.
    if (slot) slot->release();
    slot = std::move(session);
    return *slot;
  }
  void close(ViewerOwner& owner, const HostKey& key) {
    auto it = sessions.find(key);
    if (it == sessions.end()) return;
    // Taken out of the map before it is released, so a close for the same host that comes back
    // during the release finds nothing and returns.
    auto session = std::move(it->second);
    sessions.erase(it);
    if (HostEntry* entry = owner.host_entry(key)) entry->session.reset();
    session->release();
  }
  size_t count(const std::string& what, const HostKey& host) const {
    size_t n = 0;
    for (const auto& call : calls) n += call.what == what && call.host == host;
    return n;
  }

  uint8_t phase_seen = 0;
};

class FakeSink final : public EngineSink {
 public:
  // The owner holds the sink itself, so the test reads and steers it through this shared log.
  struct Log {
    std::vector<SinkEvent> taken;
    bool refuse_records = false;
    bool refuse_fences = false;
  };
  explicit FakeSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::optional<SinkEvent> deliver(SinkEvent event) override {
    // A refused event is handed back to the caller and not logged; nullopt means it was taken.
    // Clearing the flag lets a repeated delivery through.
    if (log_->refuse_records && std::holds_alternative<sink_event::Record>(event)) return event;
    if (log_->refuse_fences && std::holds_alternative<sink_event::PriorityFence>(event)) return event;
    log_->taken.push_back(std::move(event));
    return std::nullopt;
  }

 private:
  std::shared_ptr<Log> log_;
};

// Transports the test drives: no threads, a queue filled by the test.
struct FakeTransports {
  std::vector<SpawnedTransport> started;
  std::vector<uint64_t> closed;  // instances, in closing order
  std::vector<std::shared_ptr<Meter>> meters;
  std::mutex mutex;

  TransportStarter starter() {
    // Both callables keep a plain pointer to this object, so it must outlive the owner that uses
    // them.
    return [this](TransportStart start) {
      start.meter->attach(start.generation);
      meters.push_back(start.meter);
      auto queue = SessionQueue::create(64, 1 << 24, start.generation);
      // The same queue serves as the transport's sink and as the queue the owner reads. The status
      // poster does nothing, so status codes reach the queue only through post_status.
      auto shared = std::make_shared<TransportShared>(start.peer_id, start.pairing_token, queue, start.connect,
                                                      start.clock, [](uint8_t) {}, start.generation);
      SpawnedTransport transport{shared, queue};
      started.push_back(transport);
      return transport;
    };
  }
  TransportCloser closer() {
    return [this](const SpawnedTransport& transport) {
      std::lock_guard lock(mutex);
      // Logs the instance and leaves the transport as it is; without threads there is nothing to
      // wait for.
      closed.push_back(transport.handle->instance);
    };
  }
};

// Services with no daemon behind them, the given engine and scripted transports.
inline OwnerServices fake_services(const FakeClock& clock, std::shared_ptr<ViewerEngineOps> engine,
                                   std::shared_ptr<FakeSink::Log> sink, FakeTransports& transports,
                                   TransportCloser close = {}) {
  OwnerServices services;
  services.connect = [](const HostKey&) -> Expected<OwnedFd, desktop::HandshakeError> {
    // Each connection attempt fails at once, so no test reaches a real socket by this way.
    return std::unexpected(desktop::HandshakeError::io("no daemon"));
  };
  services.clock = clock.clock();
  services.engine = std::move(engine);
  services.sink = std::make_unique<FakeSink>(std::move(sink));
  services.start_transport = transports.starter();
  // An empty callable selects the closer that logs instances; a test passes its own to control how
  // closing behaves.
  services.close_transport = close ? std::move(close) : transports.closer();
  return services;
}

struct OwnerFixture {
  FakeClock clock;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeSink::Log> sink = std::make_shared<FakeSink::Log>();
  std::shared_ptr<FakeTransports> transports = std::make_shared<FakeTransports>();
  // Declared last and so destroyed first, while the transports its callables point to still exist.
  std::unique_ptr<ViewerOwner> owner;

  explicit OwnerFixture(OwnerLimits limits = {}, TransportCloser close = {}) {
    OwnerServices services = fake_services(clock, engine, sink, *transports, std::move(close));
    auto created = ViewerOwner::create(std::move(services), true, true, limits);
    // A failed create leaves owner null, which a test should check before use; the destructor then
    // does nothing.
    if (created) owner = std::move(*created);
  }

  ~OwnerFixture() {
    if (!owner) return;
    // The sessions were built on the owner, so they are released while it still exists and before
    // its shutdown begins.
    for (auto& [key, session] : engine->sessions) session->release();
    engine->sessions.clear();
    // Skipped when the test has already shut the owner down.
    if (!owner->closed()) owner->begin_owner_shutdown();
    // Benchmarks share this fixture, so it cannot assert; tests that check
    // the shutdown call it themselves.
    (void)shutdown_viewer_owner(owner->closer());
  }
};

// A running mesh whose one peer is online over a direct link and shares its
// desktop with members, this device a member.
inline control::MeshTargetCopy member_mesh_target(const std::string& peer_id) {
  control::MeshTarget mesh;
  control::MeshTargetPeer peer;
  peer.row.peer_id = peer_id;
  peer.row.online = true;
  peer.row.link = control::LinkKind::from_word("direct");
  peer.row.access = control::TextMap{{"desktop", "member"}};
  mesh.peers.edit().push_back(peer);
  mesh.status = control::MeshTargetStatus{control::MemberRole::from_word("member"), 1, true};
  return {mesh, control::kMeshStateRunning};
}

// host(3) gives the mesh "mesh-a" and the peer "peer-3".
inline HostKey host(int n, std::string mesh = "mesh-a") { return {std::move(mesh), "peer-" + std::to_string(n)}; }

// The payload is the record's body alone; the kind travels beside it.
inline void post_record(const SpawnedTransport& transport, uint8_t kind, Bytes payload) {
  transport.queue->post_session_event(session_event::Record{DesktopRecord{kind, std::move(payload)}, std::nullopt});
}
inline void post_status(const SpawnedTransport& transport, uint8_t code) {
  transport.queue->post_session_event(session_event::Status{code});
}

}  // namespace corvanta::viewer::testing
