#include "src/helper/broker/client_session.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/base/log.hpp"
#include "core/base/named_thread.hpp"
#include "src/helper/broker/peer_credentials.hpp"
#include "src/helper/native/foreign_close.hpp"

namespace corvanta::helper::broker {

using protocol::refuse;
using protocol::Reply;

namespace {

constexpr int kLiveLeaseWaitMs = 5000;

void log_line(const std::string& text) {
  logging::write(logging::Component::TunHelper, logging::Severity::Info, text);
}

bool live_lease(const ServiceContext& context, uint64_t connection_id) {
  auto table = context.table->lock_unless_poisoned();
  return table && has_live_lease(**table, connection_id);
}

void send_refusal(int connection, const HelperError& error) {
  // A caller that does not hear the refusal sees the connection end instead.
  (void)send_helper_reply(connection, Reply{Reply::Refused{error.refusal_code()}});
}

enum class Wait { Ready, Again, End };

// Waits for the session's next frame: whether one may be read now, the wait
// should be repeated, or the session ends.
Wait wait_for_request(const ServiceContext& context, int connection, uint64_t connection_id, int wait_ms) {
  pollfd entry{connection, POLLIN, 0};
  int ready = ::poll(&entry, 1, wait_ms);
  if (ready < 0) return errno == EINTR ? Wait::Again : Wait::End;
  if (ready == 0) return live_lease(context, connection_id) ? Wait::Again : Wait::End;
  if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::End;
  return Wait::Ready;
}

// The peer's requests until the budget is spent, the peer leaves, or a reply
// cannot be sent.
void request_loop(const ServiceContext& context, int connection, uint64_t connection_id,
                  const SharedProcessHandle& handle, Clock::Instant start) {
  uint32_t requests = 0;
  for (;;) {
    int wait_ms = kLiveLeaseWaitMs;
    if (!live_lease(context, connection_id)) {
      if (requests >= kRequestBudget) return;
      auto elapsed = context.clock->now() - start;
      if (elapsed >= kSessionBudget) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kSessionBudget - elapsed).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, kLiveLeaseWaitMs));
    }
    Wait wait = wait_for_request(context, connection, connection_id, wait_ms);
    if (wait == Wait::End) return;
    if (wait == Wait::Again) continue;

    std::vector<OwnedFd> unkept;
    auto decoded = transport::receive_request(connection, unkept);
    native::close_later_or_here(std::move(unkept));
    if (!decoded) {
      send_refusal(connection, decoded.error());
      return;
    }
    if (requests < std::numeric_limits<uint32_t>::max()) ++requests;

    Result<HandlerReply> answer = [&]() -> Result<HandlerReply> {
      ProcessSubject subject = TRY(context.platform->revalidate(*handle));
      Requester requester{subject, handle, connection, connection_id};
      return handle_request(context, requester, decoded->envelope.request, std::move(decoded->descriptor));
    }();
    native::close_later_or_here(std::move(decoded->descriptor));  // still here when the re-check refused
    if (!answer) {
      log_line("refused a request from uid " + std::to_string(handle->identity.uid) + ": " + answer.error().text());
      if (!send_helper_reply(connection, Reply{Reply::Refused{answer.error().refusal_code()}})) return;
      continue;
    }
    // The service's copy of a descriptor closes with `answer` either way.
    if (!send_helper_reply(connection, answer->reply, answer->descriptor.get())) return;
  }
}

}  // namespace

IoResult<void> send_helper_reply(int connection, const protocol::Reply& reply, int descriptor) {
  std::string payload = protocol::encode_reply(protocol::ReplyEnvelope{protocol::kProtocolVersion, reply});
  return transport::send_frame(connection, payload, descriptor);
}

void end_session_leases(const ServiceContext& context, uint64_t connection_id) {
  auto table = context.table->lock_unless_poisoned();
  if (!table) return;
  for (auto& [id, entry] : (*table)->leases) {
    LeaseState state = entry.lease.state;
    bool daemon_side = entry.daemon_connection == connection_id;
    // Removals of this opener's leases that were not confirmed are asked for
    // again, so that they do not wait for the shutdown.
    bool opener_side = entry.opening_connection == connection_id &&
                       (state == LeaseState::Opened || state == LeaseState::HandoffPending ||
                        state == LeaseState::Cleaning);
    if (daemon_side || opener_side) (void)cleanup_lease(entry);  // the state holds the outcome
  }
  erase_removed(**table);
  std::erase_if((*table)->pending_cleanups, [connection_id](PendingCleanup& pending) {
    return pending.opening_connection == connection_id && retry_pending_cleanup(pending);
  });
}

void serve_client(const ServiceContext& context, OwnedFd connection, uint64_t connection_id) {
  Clock::Instant start = context.clock->now();
  auto handle = [&]() -> Result<SharedProcessHandle> {
    PeerCredentials peer = TRY(read_peer_credentials(connection.get()));
    return context.platform->pin_process(peer.pid, peer.uid);
  }();
  if (!handle) {
    log_line("refused a connection: " + handle.error().text());
    send_refusal(connection.get(), handle.error());
  } else {
    timeval send_timeout{2, 0};
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    request_loop(context, connection.get(), connection_id, *handle, start);
    end_session_leases(context, connection_id);
  }
  // Requests the peer left unread may carry its sockets; they close with ours.
  native::close_later_or_here(std::move(connection));
}

bool start_client_thread(const ServiceContext& context, AdmissionSlot slot, OwnedFd connection,
                         uint64_t connection_id) {
  // A task that never ran is dropped on the serve loop, which must not wait
  // on the last close of whatever the peer already queued.
  struct CloseLater {
    void operator()(OwnedFd* connection) const {
      native::close_later(std::move(*connection));
      delete connection;
    }
  };
  struct ClientTask {
    ServiceContext context;
    AdmissionSlot slot;
    std::unique_ptr<OwnedFd, CloseLater> connection;
    uint64_t connection_id;
    void operator()() { serve_client(context, std::move(*connection), connection_id); }
  };
  auto started = start_named_thread("corvanta-tun-client",
                                    ClientTask{context, std::move(slot),
                                               std::unique_ptr<OwnedFd, CloseLater>(new OwnedFd(std::move(connection))),
                                               connection_id},
                                    logging::Component::TunHelper);
  if (!started) return false;
  // A session lasts as long as its client stays connected; the serve loop
  // admits the next client without waiting for it, and its admission slot
  // bounds how many run.
  started->detach();
  return true;
}

}  // namespace corvanta::helper::broker
