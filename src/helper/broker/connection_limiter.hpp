#pragma once
// Admission of connections: at most 64 open in all and 8 per uid, never uid 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/base/sync.hpp"

namespace corvanta::helper::broker {

inline constexpr uint64_t kMaxConnections = 64;
inline constexpr uint64_t kMaxConnectionsPerUid = 8;

struct ConnectionCounts {
  uint64_t total = 0;
  std::unordered_map<uint32_t, uint64_t> per_uid;  // only uids with a count above 0
};

using ConnectionLimiter = Mutex<ConnectionCounts>;

// An admitted connection's place; given back when the slot is dropped.
class AdmissionSlot {
 public:
  AdmissionSlot(std::shared_ptr<ConnectionLimiter> limiter, uint32_t uid) : limiter_(std::move(limiter)), uid_(uid) {}
  AdmissionSlot(AdmissionSlot&& other) noexcept = default;
  AdmissionSlot& operator=(AdmissionSlot&&) = delete;
  AdmissionSlot(const AdmissionSlot&) = delete;
  ~AdmissionSlot();

  uint32_t uid() const { return uid_; }

 private:
  std::shared_ptr<ConnectionLimiter> limiter_;  // empty once moved from
  uint32_t uid_;
};

std::optional<AdmissionSlot> admit_connection(const std::shared_ptr<ConnectionLimiter>& limiter, uint32_t uid);

// A poisoned limiter is never idle.
bool connections_idle(ConnectionLimiter& limiter);

}  // namespace corvanta::helper::broker
