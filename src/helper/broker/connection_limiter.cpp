/*
 * Both counts rise under one lock in admit_connection and fall again when the returned slot is
 * destroyed.
 */
#include "src/helper/broker/connection_limiter.hpp"

namespace corvanta::helper::broker {

AdmissionSlot::~AdmissionSlot() {
  // A moved-from slot has no limiter, so an admission is given back once.
  if (!limiter_) return;
  auto counts = limiter_->lock_unless_poisoned();
  if (!counts) return;
  if ((*counts)->total > 0) --(*counts)->total;
  auto found = (*counts)->per_uid.find(uid_);
  if (found != (*counts)->per_uid.end() && --found->second == 0) (*counts)->per_uid.erase(found);
}

std::optional<AdmissionSlot> admit_connection(const std::shared_ptr<ConnectionLimiter>& limiter, uint32_t uid) {
  auto counts = limiter->lock_unless_poisoned();
  if (!counts || uid == 0 || (*counts)->total >= kMaxConnections) return std::nullopt;
  // A new uid's entry starts at 0, passes the check and is raised, so no zero entry stays.
  uint64_t& mine = (*counts)->per_uid[uid];
  if (mine >= kMaxConnectionsPerUid) return std::nullopt;
  ++mine;
  ++(*counts)->total;
  return AdmissionSlot(limiter, uid);
}

bool connections_idle(ConnectionLimiter& limiter) {
  auto counts = limiter.lock_unless_poisoned();
  return counts && (*counts)->total == 0;
}

}  // namespace corvanta::helper::broker
