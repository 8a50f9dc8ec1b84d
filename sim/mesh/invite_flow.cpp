/*
 * Runs one invite on the inviter's connection, from the ready line to a joined device, an expiry
 * or a closed connection. The device is either simulated from the script's delays or, when
 * rendezvous_dir gives a directory, a joiner from another simulator. The pauses go through
 * wait_until, which keeps answering the inviter's other requests in the meantime. The mesh state
 * is shared with other connections, so it is touched only under ctx.mutex, which is not held while
 * a line is read or written.
 */
#include <algorithm>
#include <chrono>

#include "sim/mesh/connection.hpp"
#include "sim/mesh/rendezvous.hpp"
#include "sim/mesh/server_context.hpp"

namespace corvanta::sim {

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { Elapsed, Approved, Denied, Closed };

// Waits until `until`, journaling what the inviter sends; an invite_decision
// ends the wait when `want_decision` is set, other requests are answered.
Wait wait_until(Connection& c, ServerContext& ctx, Clock::time_point until, bool want_decision) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // The time left is worked out anew each round, so answering requests does not lengthen the
    // wait. A wait for a decision ignores `until`.
    if (!want_decision && left <= 0) return Wait::Elapsed;
    std::string line;
    // The cap keeps the value inside an int, which the 31,536,000,000 ms of a year would overflow.
    auto read = c.read_line(line, want_decision ? -1 : static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (read == Connection::Read::Timeout) return Wait::Elapsed;
    if (read != Connection::Read::Line) return Wait::Closed;
    ctx.journal.request(line, false);
    RequestOutcome outcome;
    std::string reply;
    {
      std::lock_guard lock(ctx.mutex);
      reply = answer_request(ctx.state, line, true, outcome);
    }
    if (outcome.decision) {
      if (want_decision) return *outcome.decision ? Wait::Approved : Wait::Denied;
      continue;  // a decision nobody asked for is dropped, as on a daemon that has no device waiting
    }
    if (outcome.invite) reply = error_line("An invite is already open on this connection.");
    if (!reply.empty() && !c.write_line(reply)) return Wait::Closed;
  }
}

// Script and request times are unbounded numbers; a year is "never" for a simulated device.
constexpr std::uint64_t kLongestWaitMs = 365ULL * 24 * 3600 * 1000;

Clock::time_point after_ms(std::uint64_t ms) {
  // Capped before the conversion, because a huge count would overflow the clock's time type.
  return Clock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
}

// The invite's device is a joiner from another simulator that met this one
// in the shared directory; nothing is simulated.
void run_met_invite(Connection& c, ServerContext& ctx, const InviteRequest& request, const std::string& dir,
                    const std::string& uri, Clock::time_point expiry) {
  if (!offer_invite(dir, uri)) {
    if (wait_until(c, ctx, expiry, false) == Wait::Elapsed) c.write_line(invite_ended_line("expired"));
    return;
  }
  std::optional<JoinRequest> joiner;
  while (!(joiner = take_join_request(dir, uri))) {
    const auto now = Clock::now();
    if (now >= expiry) {
      withdraw_invite(dir, uri);
      c.write_line(invite_ended_line("expired"));
      return;
    }
    // Waits of at most 50 ms alternate with looks into the directory, so the inviter is still
    // answered while no joiner has come.
    if (wait_until(c, ctx, std::min(expiry, now + std::chrono::milliseconds(50)), false) != Wait::Elapsed) {
      withdraw_invite(dir, uri);
      return;
    }
  }
  withdraw_invite(dir, uri);
  // An answer that cannot be left for the joiner ends its wait with a time-out there.
  auto deny = [&] { (void)answer_join(dir, uri, JoinAnswer{}); };
  // The joiner is waiting from here on, so each return before the final answer has to deny it
  // first.
  if (!c.write_line(invite_step_line("scanned"))) return deny();
  if (request.require_approval) {
    if (!c.write_line(invite_device_line("approval_requested", joiner->peer_id, joiner->name))) return deny();
    Wait decision = wait_until(c, ctx, Clock::time_point::max(), true);
    if (decision == Wait::Closed) return deny();
    if (!c.write_line(invite_decided_line(decision == Wait::Approved))) return deny();
    if (decision == Wait::Denied) {
      // Answered at once, so the joiner does not wait for the invite to expire.
      deny();
      if (wait_until(c, ctx, expiry, false) == Wait::Elapsed) c.write_line(invite_ended_line("expired"));
      return;
    }
  }
  JoinAnswer answer{true, {}};
  {
    std::lock_guard lock(ctx.mutex);
    admit_invited_device(ctx.state, joiner->peer_id, joiner->name);
    // Copied under the lock that covers the admission, so no other change to the list comes
    // between.
    answer.membership = ctx.state.membership;
  }
  (void)answer_join(dir, uri, answer);  // as deny's
  if (!c.write_line(invite_device_line("joined", joiner->peer_id, joiner->name))) return;
  c.write_line(invite_role_line(joiner->peer_id, "member", true, joiner->name + " joined as a member."));
}

}  // namespace

void run_invite_conversation(Connection& c, ServerContext& ctx, const InviteRequest& request) {
  std::string uri;
  {
    std::lock_guard lock(ctx.mutex);
    uri = invite_uri(ctx.state);
  }
  std::uint64_t expires = ctx.invite.expires_secs.value_or(request.ttl_secs);
  // Compared in seconds first, as multiplying a huge value by 1000 could wrap round to a short
  // time.
  auto expiry = after_ms(expires > kLongestWaitMs / 1000 ? kLongestWaitMs : expires * 1000);
  if (!c.write_line(invite_ready_line(uri, expires))) return;
  if (auto dir = rendezvous_dir()) return run_met_invite(c, ctx, request, *dir, uri, expiry);

  auto end_expired = [&] {
    if (wait_until(c, ctx, expiry, false) == Wait::Elapsed) c.write_line(invite_ended_line("expired"));
  };
  if (!ctx.invite.device) return end_expired();

  auto scan_at = after_ms(ctx.invite.scan_after_ms);
  // With expires_secs 0 the expiry is already reached here, so the invite ends as expired without
  // a scan.
  if (scan_at >= expiry) return end_expired();
  if (wait_until(c, ctx, scan_at, false) != Wait::Elapsed) return;
  if (!ctx.invite.end_reason.empty()) {
    c.write_line(invite_ended_line(ctx.invite.end_reason));
    return;
  }
  if (!c.write_line(invite_step_line("scanned"))) return;

  std::string name = ctx.invite.device_name;
  std::string peer_id = new_device_peer_id();
  if (request.require_approval) {
    if (!c.write_line(invite_device_line("approval_requested", peer_id, name))) return;
    Wait decision = wait_until(c, ctx, Clock::time_point::max(), true);
    if (decision == Wait::Closed) return;
    if (!c.write_line(invite_decided_line(decision == Wait::Approved))) return;
    // After a denial the conversation goes on until the expiry; if that passed during the
    // decision, the wait returns at once and the expired line follows directly.
    if (decision == Wait::Denied) return end_expired();
  }

  // Counted from now, so time spent on approval does not shorten the delay.
  if (wait_until(c, ctx, after_ms(ctx.invite.join_after_ms), false) != Wait::Elapsed) return;
  {
    std::lock_guard lock(ctx.mutex);
    admit_invited_device(ctx.state, peer_id, name);
  }
  if (!c.write_line(invite_device_line("joined", peer_id, name))) return;
  c.write_line(invite_role_line(peer_id, "member", true, name + " joined as a member."));
}

}  // namespace corvanta::sim
