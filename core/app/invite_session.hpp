#pragma once
// The inviting side of adding a device to a mesh. A session keeps one control
// connection to the instance's daemon open on a worker thread: it asks for an
// invite link, follows the steps the daemon reports while another device uses
// the link, sends the approval decision back on the same connection and renews
// the link when it expires. The workflow thread only takes the session lock
// briefly; tokens keep an old worker from touching a renewed session.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/channel.hpp"
#include "core/base/clock.hpp"
#include "core/base/sync.hpp"

namespace corvanta::app {

struct InvitePhase {
  enum class Kind : uint8_t { Starting = 0, LinkShown = 1, Joined = 2, Restarting = 3, Failed = 4 };
  Kind kind = Kind::Starting;
  // Joined: the joined device's peer id; Failed: the user text.
  std::string text;

  static InvitePhase joined(std::string peer_id) { return {Kind::Joined, std::move(peer_id)}; }
  static InvitePhase failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  friend bool operator==(const InvitePhase&, const InvitePhase&) = default;
};

struct PendingJoinRequest {
  std::string display_name;
  std::string peer_id;
  friend bool operator==(const PendingJoinRequest&, const PendingJoinRequest&) = default;
};

// Shared by the session and one worker. Cancelling sets the flag, then calls
// the closer if the worker registered one; the worker registers only while the
// flag is clear, under the same lock, so a cancel never misses a blocked read.
class InviteToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // False (and nothing registered) when the token is already cancelled.
  bool register_closer(std::shared_ptr<ChannelCloser> closer);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::shared_ptr<ChannelCloser> closer_;
};

// What the views show, copied under the session lock.
struct InviteViewState {
  InvitePhase phase;
  std::optional<std::string> link;
  std::optional<PendingJoinRequest> pending_request;
  std::optional<std::string> device_name;
  std::optional<Clock::Instant> expires_at;
  uint64_t ttl_secs = 0;
  bool contact = false;
  bool link_seen = false;
  bool require_approval = false;
  friend bool operator==(const InviteViewState&, const InviteViewState&) = default;
};

class InviteSession : public std::enable_shared_from_this<InviteSession> {
 public:
  using Listener = std::function<void()>;

  InviteSession(std::shared_ptr<EndpointProbe> probe, std::string instance, std::shared_ptr<Clock> clock,
                uint64_t ttl_secs, bool require_approval);
  // Cancels the current worker's token.
  ~InviteSession();

  const std::string& instance() const { return instance_; }
  const std::shared_ptr<EndpointProbe>& probe() const { return probe_; }
  uint64_t ttl_secs() const;
  bool require_approval() const;

  // The session's fields, behind its lock: what the views see, and the rest.
  struct State : InviteViewState {
    std::optional<Clock::Instant> last_auto_renewal;
    bool renew_after_decision = false;
    std::shared_ptr<InviteToken> token;
    // The current worker's connection, kept for the decision request; the
    // worker holds the reading end.
    struct Channel {
      std::shared_ptr<LockedWriter> writer;
      std::shared_ptr<ChannelCloser> closer;
    };
    std::optional<Channel> channel;
  };

 private:
  friend struct InviteSessionAccess;

  const std::shared_ptr<EndpointProbe> probe_;
  const std::string instance_;
  const std::shared_ptr<Clock> clock_;
  mutable Mutex<State> state_;
  Mutex<std::shared_ptr<const Listener>> listener_;
};

std::shared_ptr<InviteSession> invite_session_new(std::shared_ptr<EndpointProbe> probe, std::string instance,
                                                  std::shared_ptr<Clock> clock, uint64_t ttl_secs,
                                                  bool require_approval);

// The listener runs on whichever thread made the change, with no lock held.
void set_invite_listener(InviteSession& session, InviteSession::Listener listener);
// Resets the session to Starting and starts a worker that asks for a new link.
void renew_invite(InviteSession& session);
// The expiry check, called every 250 ms while the wizard is open.
void invite_session_tick(InviteSession& session);
void send_invite_decision(InviteSession& session, bool approve);
// Cancels the worker and clears the expiry; the phase stays as it was and the
// listener is not called.
void stop_invite(InviteSession& session);
InviteViewState invite_view_state(InviteSession& session);

}  // namespace corvanta::app
