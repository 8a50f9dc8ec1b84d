#pragma once
// The five requests of a client session: open, handoff, acknowledge, cancel
// and status. Each checks its request in a fixed order against the lease
// table and answers with a reply or the error that becomes the refusal.

#include <cstdint>
#include <memory>

#include "core/base/clock.hpp"
#include "src/helper/broker/helper_platform.hpp"
#include "src/helper/broker/lease_table.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::broker {

// What every handler, and every lease watcher it starts, works with.
struct ServiceContext {
  SharedLeaseTable table;
  std::shared_ptr<HelperPlatform> platform;
  // Paces the lifetime watchers and the session budgets. Shared, so that a
  // detached thread never outlives the clock it sleeps on.
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

// The peer a request came from.
struct Requester {
  const ProcessSubject& subject;  // this request's re-check of the pinned handle
  const SharedProcessHandle& handle;
  int connection = -1;
  uint64_t connection_id = 0;
};

struct HandlerReply {
  protocol::Reply reply;
  OwnedFd descriptor;  // the opened reply's TUN descriptor
};

Result<HandlerReply> handle_open(const ServiceContext& context, const Requester& requester,
                                 const protocol::Request::Open& request);
Result<HandlerReply> handle_handoff(const ServiceContext& context, const Requester& requester,
                                    const protocol::Request::Handoff& request);
Result<HandlerReply> handle_acknowledge(const ServiceContext& context, const Requester& requester,
                                        const protocol::Request::Acknowledge& request, OwnedFd descriptor);
Result<HandlerReply> handle_cancel(const ServiceContext& context, const Requester& requester,
                                   const protocol::Request::Cancel& request);
Result<HandlerReply> handle_status(const ServiceContext& context, const Requester& requester);

// Dispatches on the request's op; the descriptor belongs to acknowledge.
Result<HandlerReply> handle_request(const ServiceContext& context, const Requester& requester,
                                    const protocol::Request& request, OwnedFd descriptor);

// Whether the connection reports an error or a hang-up right now.
bool connection_broken(int connection);

}  // namespace corvanta::helper::broker
