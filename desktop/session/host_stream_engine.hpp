#pragma once
// The viewer engine's host side on the owner: each host entry holds a
// `HostStream` and the desktop session it runs; the owner's calls become the
// stream's operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/session/host_stream.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

struct HostEngineState {
  HostStream stream;
  std::unique_ptr<DesktopSession> session;
  bool muted = false;                    // "Mute Sound"
  bool action_taken = false;             // the user picked a retry or take-over
  std::vector<uint8_t> pending_actions;  // mesh starts and restarts for the workflow
};

// The engine state of a host entry; null when the entry holds none.
HostEngineState* host_engine_state(HostEntry& entry);

// Runs `op` on the entry's stream with the owner as its surroundings, then
// mirrors into the entry what the owner reads of the stream.
void with_host_stream(HostEntry& entry, ViewerOwner& owner,
                      const std::function<void(HostStream&, StreamPorts&)>& op);
void mirror_host_stream(HostEntry& entry, const HostStream& stream);

// Ends the host's stream locally, closing its session.
void close_host_session(HostEntry& entry, ViewerOwner& owner);

class HostStreamEngine : public ViewerEngineOps {
 public:
  std::any initial_host_state(const HostKey& key) override;
  void route_event(HostEntry& entry, ViewerOwner& owner, const EngineEvent& event) override;
  void apply_record(HostEntry& entry, ViewerOwner& owner, uint64_t generation,
                    const desktop::DaemonRecord& record) override;
  void reevaluate_controls(HostEntry& entry, ViewerOwner& owner) override;
  void stream_status(HostEntry& entry, ViewerOwner& owner, uint64_t generation, uint8_t code) override;
  void end_session(HostEntry& entry, ViewerOwner& owner, uint8_t reason) override;
  void delayed_event(ViewerOwner& owner, const HostKey& host, uint64_t kind, uint64_t data) override;
  // `value` holds the host's `ViewerSettings`; true when stored.
  bool apply_host_value(ViewerOwner& owner, const HostKey& host, const std::any& value) override;
};

}  // namespace corvanta::viewer
