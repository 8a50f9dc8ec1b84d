#pragma once
// The inviting side of adding a device to a mesh, as far as this build has
// it: what a session is made with, and whether its time to live has run out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app/channel.hpp"
#include "core/base/clock.hpp"

namespace corvanta::app {

class InviteSession {
 public:
  InviteSession(std::shared_ptr<EndpointProbe> probe, std::string instance, std::shared_ptr<Clock> clock,
                uint64_t ttl_secs, bool require_approval);

  const std::string& instance() const { return instance_; }
  const std::shared_ptr<EndpointProbe>& probe() const { return probe_; }
  uint64_t ttl_secs() const { return ttl_secs_; }
  bool require_approval() const { return require_approval_; }
  Clock::Instant created_at() const { return created_at_; }

  // True once the time to live has passed on the session's clock.
  bool expired() const;

 private:
  const std::shared_ptr<EndpointProbe> probe_;
  const std::string instance_;
  const std::shared_ptr<Clock> clock_;
  const uint64_t ttl_secs_;
  const bool require_approval_;
  const Clock::Instant created_at_;
};

std::shared_ptr<InviteSession> invite_session_new(std::shared_ptr<EndpointProbe> probe, std::string instance,
                                                  std::shared_ptr<Clock> clock, uint64_t ttl_secs,
                                                  bool require_approval);

}  // namespace corvanta::app
