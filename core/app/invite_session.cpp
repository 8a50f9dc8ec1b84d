/*
 * Runs the inviting side of a join on a detached worker thread that talks to the daemon. Renewing
 * resets the state, installs a new InviteToken and spawns a worker, which probes the endpoint,
 * says hello, publishes its channel, asks for a link and then reads replies in a loop. Worker
 * updates take the session lock and are dropped unless the worker's token is still the one in the
 * state. The listener is called, and the next worker spawned, after that lock is released, because
 * both may need it.
 */
#include "core/app/invite_session.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"
#include "core/control/status_texts.hpp"

namespace corvanta::app {

namespace {

using namespace std::chrono_literals;
using control::ControlError;
using PhaseKind = InvitePhase::Kind;
using State = InviteSession::State;
using TokenPtr = std::shared_ptr<InviteToken>;

constexpr auto kProbeBudget = 1s;
constexpr const char* kLockName = "invite session";

constexpr const char* kRequestFailed = "Couldn't request an invite.";
constexpr const char* kUndecodable = "The mesh daemon sent an invite step this app doesn't understand.";
constexpr const char* kConnectionClosed = "The connection to the mesh daemon closed.";
constexpr const char* kRevoked = "The invite was revoked.";
constexpr const char* kKeepsExpiring = "The invite keeps expiring.";

// now + seconds, saturating: a lifetime beyond the clock's range never runs out.
Clock::Instant add_seconds(Clock::Instant now, uint64_t seconds) {
  using Rep = Clock::Duration::rep;
  // Compared as unsigned whole seconds before the cast below: a value such as 2^64 - 1 would turn
  // negative in a signed Rep and put the expiry in the past.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::Instant::max() - now).count();
  if (seconds >= static_cast<uint64_t>(room)) return Clock::Instant::max();
  return now + std::chrono::seconds(static_cast<Rep>(seconds));
}

}  // namespace

// The flag is stored before the lock is taken. Were it stored after the unlock, a worker could
// register its closer in between and never have it closed. Session code calls this with the
// session lock held, so close() must not need that lock.
void InviteToken::cancel() {
  cancelled_.store(true);
  std::lock_guard guard(lock_);
  if (closer_) closer_->close();
}

bool InviteToken::register_closer(std::shared_ptr<ChannelCloser> closer) {
  std::lock_guard guard(lock_);
  if (cancelled_.load()) return false;
  closer_ = std::move(closer);
  return true;
}

// The algorithms that reach into the session's state.
struct InviteSessionAccess {
  static Mutex<State>::Guard lock(InviteSession& session) { return session.state_.lock(kLockName); }

  // Copies the pointer and lets go of the listener lock before the call, so a listener may replace
  // itself or read the session; the copy keeps the running function alive. Must be called without
  // the session lock.
  static void notify(InviteSession& session) {
    std::shared_ptr<const InviteSession::Listener> listener = *session.listener_.lock("invite listener");
    if (listener && *listener) (*listener)();
  }

  static void set_listener(InviteSession& session, InviteSession::Listener listener) {
    auto held = session.listener_.lock("invite listener");
    *held = std::make_shared<const InviteSession::Listener>(std::move(listener));
  }

  // Compares identity, not content. After stop_invite the state holds no token, so no worker is
  // current.
  static bool current(const State& state, const TokenPtr& token) { return state.token == token; }

  // The caller holds the session lock and must spawn a worker with the returned token once the
  // lock is released. Cancelling comes first so that the old worker's blocked read ends. The link,
  // link_seen, the settings and last_auto_renewal survive, so the old link stays in the state
  // until a new one arrives.
  static TokenPtr reset(State& state) {
    if (state.token) state.token->cancel();
    state.channel.reset();
    state.pending_request.reset();
    state.expires_at.reset();
    state.device_name.reset();
    state.contact = false;
    state.renew_after_decision = false;
    state.phase = InvitePhase{};
    state.token = std::make_shared<InviteToken>();
    return state.token;
  }

  // Called when the shown link has expired; returns a token when it renewed.
  static TokenPtr keeps_expiring(State& state, Clock::Instant now) {
    if (state.phase.kind != PhaseKind::LinkShown) return nullptr;
    // A link that expires while a device is joining is not replaced under it.
    if (state.pending_request || state.contact) {
      state.renew_after_decision = true;
      return nullptr;
    }
    // Stops a loop of links that expire at once. Whole seconds are compared: an expiry 4.9 s after
    // the last automatic renewal counts as 4 and fails, one at 5.0 s renews. The first expiry
    // finds no earlier renewal and passes.
    if (state.last_auto_renewal &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_auto_renewal) < 5s) {
      state.phase = InvitePhase::failed(kKeepsExpiring);
      state.expires_at.reset();
      return nullptr;
    }
    state.last_auto_renewal = now;
    state.phase.kind = PhaseKind::Restarting;
    return reset(state);
  }

  // Takes the session lock itself, so the caller must not hold it. The session must be owned by a
  // shared_ptr, otherwise the weak pointer is empty and the worker returns at once.
  static void spawn(InviteSession& session, TokenPtr token) {
    uint64_t ttl_secs;
    bool require_approval;
    {
      auto state = lock(session);
      ttl_secs = state->ttl_secs;
      require_approval = state->require_approval;
    }
    // A weak pointer, so that a running worker does not keep the session alive.
    std::weak_ptr<InviteSession> weak = session.weak_from_this();
    try {
      std::thread(run, session.instance_, session.probe_, std::move(weak), std::move(token), ttl_secs,
                  require_approval)
          .detach();
    } catch (const std::system_error&) {
      std::fprintf(stderr, "corvanta: failed to spawn thread\n");
      std::abort();
    }
  }

  // A stale token changes nothing and calls no listener, so errors caused by cancelling a worker
  // do not reach the user. Clearing expires_at also stops tick from acting on the old link.
  static void failed(const std::weak_ptr<InviteSession>& weak, const TokenPtr& token, std::string text) {
    auto session = weak.lock();
    if (!session) return;
    {
      auto state = lock(*session);
      if (!current(*state, token)) return;
      state->phase = InvitePhase::failed(std::move(text));
      state->contact = false;
      state->expires_at.reset();
    }
    notify(*session);
  }

  static void connection_closed(const std::weak_ptr<InviteSession>& weak, const TokenPtr& token) {
    auto session = weak.lock();
    if (!session) return;
    {
      auto state = lock(*session);
      if (!current(*state, token)) return;
      // Joined and Failed are final for a worker: a close that follows them must not replace the
      // result or the first error text.
      if (state->phase.kind != PhaseKind::Joined && state->phase.kind != PhaseKind::Failed) {
        state->phase = InvitePhase::failed(kConnectionClosed);
        state->contact = false;
        state->pending_request.reset();
        state->expires_at.reset();
      }
    }
    notify(*session);
  }

  // Runs `change` under the lock when the token is current, then calls the
  // listener; a returned token starts a new worker. False when the session is gone.
  template <typename Change>
  static bool apply(const std::weak_ptr<InviteSession>& weak, const TokenPtr& token, Change change) {
    // This reference may turn out to be the last one, in which case the session is destroyed on
    // this thread. The guard sits in an inner block so that the lock is released before that
    // happens.
    auto session = weak.lock();
    if (!session) return false;
    TokenPtr renewed;
    {
      auto state = lock(*session);
      // True for a stale token too: a token is replaced or dropped only after being cancelled, so
      // the worker's own loop ends at its next check.
      if (!current(*state, token)) return true;
      // A change that returns a TokenPtr may ask for a renewal; any other change returns nothing
      // of use here.
      if constexpr (std::is_same_v<std::invoke_result_t<Change, State&>, TokenPtr>) {
        renewed = change(*state);
      } else {
        change(*state);
      }
    }
    notify(*session);
    if (renewed) spawn(*session, std::move(renewed));
    return true;
  }

  // What run does after a step: Read goes back to the channel, End leaves the worker.
  enum class Next { Read, End };

  static Next on_step(const std::weak_ptr<InviteSession>& weak, const TokenPtr& token, const control::InviteStep& step,
                      const std::shared_ptr<Clock>& clock) {
    namespace step_t = control::invite_step;
    if (std::holds_alternative<step_t::Scanned>(step)) {
      // From here on an expiry no longer replaces the link, as keeps_expiring checks contact.
      return apply(weak, token, [](State& s) { s.contact = true; }) ? Next::Read : Next::End;
    }
    if (auto* asked = std::get_if<step_t::ApprovalRequested>(&step)) {
      return apply(weak, token,
                   [&](State& s) {
                     s.device_name = asked->display_name;
                     s.pending_request = PendingJoinRequest{asked->display_name, asked->peer_id};
                   })
                 ? Next::Read
                 : Next::End;
    }
    if (auto* joined = std::get_if<step_t::Joined>(&step)) {
      apply(weak, token, [&](State& s) {
        s.phase = InvitePhase::joined(joined->peer_id);
        // An empty name keeps the one that came with the approval request.
        if (!joined->display_name.empty()) s.device_name = joined->display_name;
        s.pending_request.reset();
        s.contact = false;
        s.expires_at.reset();
      });
      return Next::End;
    }
    if (auto* ended = std::get_if<step_t::Ended>(&step)) {
      if (ended->reason == control::InviteEndReason::Revoked) {
        failed(weak, token, kRevoked);
        return Next::End;
      }
      // An end for a reason other than revocation is handled like an expiry, with the same 5 s
      // limit. If that renews, this worker's own token is now cancelled, so Read leads to the loop
      // check and out.
      Clock::Instant now = clock->now();
      return apply(weak, token, [&](State& s) { return keeps_expiring(s, now); }) ? Next::Read : Next::End;
    }
    if (auto* decided = std::get_if<step_t::Decided>(&step); decided && !decided->approved) {
      // A denial decided elsewhere ends the contact the same way as the user's Deny.
      return apply(weak, token, [](State& s) { return reset(s); }) ? Next::Read : Next::End;
    }
    return Next::Read;  // an approval and "role": nothing to change
  }

  // The worker's body. It holds the session strongly just for short blocks, so the session can go
  // away during a probe or a read.
  static void run(std::string instance, std::shared_ptr<EndpointProbe> probe, std::weak_ptr<InviteSession> weak,
                  TokenPtr token, uint64_t ttl_secs, bool require_approval) {
    std::shared_ptr<Clock> clock;
    {
      auto session = weak.lock();
      if (!session) return;
      // Copied so that time can be read later without holding the session.
      clock = session->clock_;
    }
    if (!probe) {
      failed(weak, token, control::daemon_probe_error_text(ControlError::not_responding()));
      return;
    }
    auto opened = probe->probe_control_endpoint(instance, kProbeBudget);
    if (!opened) {
      failed(weak, token, control::daemon_probe_error_text(opened.error()));
      return;
    }
    ControlChannel channel = std::move(*opened);
    // Registered before the hello, so that a cancel can close the channel during any later
    // exchange. A cancel during the probe has no closer to call and is noticed here instead.
    if (!token->register_closer(channel.closer)) return;
    if (auto hello = channel_hello(channel); !hello) {
      failed(weak, token, control::daemon_probe_error_text(hello.error()));
      return;
    }
    {
      auto session = weak.lock();
      if (!session) return;
      {
        // Published only after the hello succeeded, so a decision cannot be written ahead of it.
        // The token check keeps a late worker from overwriting the channel of a newer one.
        auto state = lock(*session);
        if (!current(*state, token)) return;
        state->channel = State::Channel{channel.writer, channel.closer};
      }
      notify(*session);
    }
    if (!channel_send(*channel.writer, control::request::Invite{ttl_secs, require_approval})) {
      failed(weak, token, kRequestFailed);
      return;
    }
    while (!token->cancelled()) {
      auto line = read_channel_line(channel.reader);
      if (!line) {
        // A quiet connection is normal while nobody uses the link; going round again lets the loop
        // check for a cancel.
        if (line.error().kind == ControlError::Kind::TimedOut) continue;
        connection_closed(weak, token);
        return;
      }
      auto reply = control::decode_control_reply(*line);
      if (!reply) {
        failed(weak, token, kUndecodable);
        return;
      }
      if (auto* error = std::get_if<control::reply::Error>(&*reply)) {
        failed(weak, token, error->message);
        return;
      }
      if (auto* ready = std::get_if<control::reply::InviteReady>(&*reply)) {
        Clock::Instant now = clock->now();
        // The return type is spelled out because apply renews only for a TokenPtr.
        bool alive = apply(weak, token, [&](State& s) -> TokenPtr {
          s.link = ready->uri;
          s.expires_at = add_seconds(now, ready->expires_secs);
          s.phase = InvitePhase{};
          // Must be set before the call below, which does nothing unless the phase is LinkShown.
          s.phase.kind = PhaseKind::LinkShown;
          s.link_seen = true;
          // A zero lifetime expires on arrival: the first such link renews, and a second one
          // within 5 s ends in "The invite keeps expiring."
          if (ready->expires_secs == 0) return keeps_expiring(s, now);
          return nullptr;
        });
        if (!alive) return;
        continue;
      }
      if (auto* invite = std::get_if<control::reply::Invite>(&*reply)) {
        if (on_step(weak, token, invite->step, clock) == Next::End) return;
      }
    }
  }

  static void tick(InviteSession& session) {
    Clock::Instant now = session.clock_->now();
    TokenPtr renewed;
    {
      auto state = lock(session);
      // The exact expiry instant already counts as expired. Without an expiry, as after a failure
      // or a stop, nothing happens and the listener is not called.
      if (!state->expires_at || now < *state->expires_at) return;
      renewed = keeps_expiring(*state, now);
    }
    notify(session);
    if (renewed) spawn(session, std::move(renewed));
  }

  // Does not touch last_auto_renewal, so renewals asked for here do not count towards the 5 s
  // limit.
  static void renew(InviteSession& session) {
    TokenPtr token;
    {
      auto state = lock(session);
      token = reset(*state);
    }
    notify(session);
    spawn(session, std::move(token));
  }

  // The decision is written before a denial resets the state, because the reset drops the channel
  // and cancels the token, which closes the connection. Without a channel nothing is sent, but the
  // state still changes.
  static void decide(InviteSession& session, bool approve) {
    TokenPtr renewed;
    {
      auto state = lock(session);
      state->pending_request.reset();
      // A failed write is ignored: the decision is still recorded here.
      if (state->channel) (void)channel_send(*state->channel->writer, control::request::InviteDecision{approve});
      if (approve) {
        // Keeps the approved device's link from being replaced if it expires before the join is
        // complete.
        state->contact = true;
        state->renew_after_decision = false;
      } else {
        // A denied device is gone and its link is used up: waiting on that
        // link would leave the wizard stuck, so a fresh one is asked for.
        renewed = reset(*state);
      }
    }
    notify(session);
    if (renewed) spawn(session, std::move(renewed));
  }

  // Dropping the token as well as cancelling it makes whatever the old worker still reports stale.
  // A later renew_invite starts afresh.
  static void stop(InviteSession& session) {
    auto state = lock(session);
    if (state->token) {
      state->token->cancel();
      state->token.reset();
    }
    state->channel.reset();
    state->expires_at.reset();
  }

  static InviteViewState view(InviteSession& session) {
    auto state = lock(session);
    // Copies just the view part of the state; the copy is complete before the guard releases the
    // lock.
    return static_cast<const InviteViewState&>(*state);
  }

  // Needed because the read loop looks at the token and not at the session: on a quiet connection
  // the worker would otherwise keep going round after the session is gone.
  static void cancel_on_release(InviteSession& session) {
    auto state = session.state_.lock_ignoring_poison();
    if (state->token) state->token->cancel();
  }
};

// Starts no worker: the phase stays Starting until renew_invite is called. A null clock is
// replaced by a pointer to the system clock that owns nothing, so releasing it does not delete the
// shared instance.
InviteSession::InviteSession(std::shared_ptr<EndpointProbe> probe, std::string instance, std::shared_ptr<Clock> clock,
                             uint64_t ttl_secs, bool require_approval)
    : probe_(std::move(probe)),
      instance_(std::move(instance)),
      clock_(clock ? std::move(clock) : std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance())) {
  auto state = state_.lock(kLockName);
  state->ttl_secs = ttl_secs;
  state->require_approval = require_approval;
}

InviteSession::~InviteSession() { InviteSessionAccess::cancel_on_release(*this); }

uint64_t InviteSession::ttl_secs() const {
  return state_.lock(kLockName)->ttl_secs;
}

bool InviteSession::require_approval() const {
  return state_.lock(kLockName)->require_approval;
}

std::shared_ptr<InviteSession> invite_session_new(std::shared_ptr<EndpointProbe> probe, std::string instance,
                                                  std::shared_ptr<Clock> clock, uint64_t ttl_secs,
                                                  bool require_approval) {
  return std::make_shared<InviteSession>(std::move(probe), std::move(instance), std::move(clock), ttl_secs,
                                         require_approval);
}

void set_invite_listener(InviteSession& session, InviteSession::Listener listener) {
  InviteSessionAccess::set_listener(session, std::move(listener));
}
void renew_invite(InviteSession& session) { InviteSessionAccess::renew(session); }
void invite_session_tick(InviteSession& session) { InviteSessionAccess::tick(session); }
void send_invite_decision(InviteSession& session, bool approve) { InviteSessionAccess::decide(session, approve); }
void stop_invite(InviteSession& session) { InviteSessionAccess::stop(session); }
InviteViewState invite_view_state(InviteSession& session) { return InviteSessionAccess::view(session); }

}  // namespace corvanta::app
