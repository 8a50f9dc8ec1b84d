#pragma once
// One admitted connection's session: pin the peer, read one request per
// frame, re-check the peer before each, answer through the handlers, and end
// the leases that depended on the connection when it closes. Without a live
// lease a session may make 16 requests within 5 seconds.

#include <chrono>
#include <cstdint>
#include <expected>

#include "src/helper/broker/connection_limiter.hpp"
#include "src/helper/broker/lease_handlers.hpp"
#include "src/helper/protocol/transport.hpp"

namespace corvanta::helper::broker {

inline constexpr uint32_t kRequestBudget = 16;
inline constexpr std::chrono::milliseconds kSessionBudget{5000};

// Wraps the reply in a version-2 envelope and sends it as one frame, with the
// descriptor when there is one (-1 for none).
IoResult<void> send_helper_reply(int connection, const protocol::Reply& reply, int descriptor = -1);

void serve_client(const ServiceContext& context, OwnedFd connection, uint64_t connection_id);

// Ends every lease whose daemon connection is this one, and every lease this
// connection opened that has not reached its daemon yet; asks again for the
// unconfirmed removals of what this connection opened.
void end_session_leases(const ServiceContext& context, uint64_t connection_id);

// Starts "corvanta-tun-client" owning the slot and the connection; when no
// thread can be made both are released here.
bool start_client_thread(const ServiceContext& context, AdmissionSlot slot, OwnedFd connection,
                         uint64_t connection_id);

}  // namespace corvanta::helper::broker
