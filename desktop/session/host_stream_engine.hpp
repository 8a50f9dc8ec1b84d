#pragma once
// The viewer engine's host side on the owner: each host entry holds a
// `HostStream` and the desktop session it runs; the owner's calls become the
// stream's operations.

#include <memory>

#include "desktop/session/host_stream.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {

struct HostEngineState {
  HostStream stream;
  std::unique_ptr<DesktopSession> session;
};

// The engine state of a host entry; null when the entry holds none.
HostEngineState* host_engine_state(HostEntry& entry);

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
  // `value` holds the host's `ViewerSettings`; true when they changed.
  bool apply_host_value(ViewerOwner& owner, const HostKey& host, const std::any& value) override;
};

}  // namespace corvanta::viewer
