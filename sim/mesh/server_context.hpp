#pragma once
// What every connection thread of `mesh start` shares.

#include <mutex>

#include "sim/desktop/desktop_hub.hpp"
#include "sim/mesh/faults.hpp"
#include "sim/mesh/mesh_state.hpp"
#include "sim/mesh/replies.hpp"

namespace corvanta::sim {

class Connection;

struct ServerContext {
  std::mutex mutex;  // guards state
  MeshState state;
  ReplyFaults faults;
  Journal& journal;
  InviteScript invite;
  int wake_fd = -1;  // a byte written here ends the accept loop (shutdown)
  desktop::DesktopScript desktop_script;
  desktop::DesktopHub desktop_hub;

  ServerContext(MeshState s, const FaultScript& script, Journal& j)
      : state(std::move(s)),
        faults(script.replies),
        journal(j),
        invite(script.invite),
        desktop_script(script.desktop) {}
};

// Runs the conversation of an "invite" request on its connection: the link,
// then the steps of a simulated device using it, reading decisions meanwhile.
void run_invite_conversation(Connection& connection, ServerContext& context, const InviteRequest& request);

}  // namespace corvanta::sim
