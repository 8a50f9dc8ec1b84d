#include "core/app/invite_session.hpp"

namespace corvanta::app {

InviteSession::InviteSession(std::shared_ptr<EndpointProbe> probe, std::string instance, std::shared_ptr<Clock> clock,
                             uint64_t ttl_secs, bool require_approval)
    : probe_(std::move(probe)),
      instance_(std::move(instance)),
      clock_(clock ? std::move(clock) : std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance())),
      ttl_secs_(ttl_secs),
      require_approval_(require_approval),
      created_at_(clock_->now()) {}

bool InviteSession::expired() const {
  // A lifetime too long for the clock's range never runs out.
  using Seconds = std::chrono::seconds;
  const auto limit = std::chrono::duration_cast<Seconds>(Clock::Duration::max()).count();
  if (ttl_secs_ >= static_cast<uint64_t>(limit)) return false;
  const Clock::Duration ttl = Seconds(static_cast<Seconds::rep>(ttl_secs_));
  if (created_at_ > Clock::Instant::max() - ttl) return false;
  return clock_->now() >= created_at_ + ttl;
}

std::shared_ptr<InviteSession> invite_session_new(std::shared_ptr<EndpointProbe> probe, std::string instance,
                                                  std::shared_ptr<Clock> clock, uint64_t ttl_secs,
                                                  bool require_approval) {
  return std::make_shared<InviteSession>(std::move(probe), std::move(instance), std::move(clock), ttl_secs,
                                         require_approval);
}

}  // namespace corvanta::app
