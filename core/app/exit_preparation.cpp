/*
 * Keeps the quit state in one atomic word whose low bit marks quitting, and hands out permits that
 * pair a lock with the word seen at the grant.
 */
#include "core/app/exit_preparation.hpp"

namespace corvanta::app {

bool ExitPreparation::start_exit_preparation() {
  uint64_t word = state_.load();
  while ((word & kExitBit) == 0) {
    // A failed exchange reloads word, so the loop retries or sees the bit.
    if (state_.compare_exchange_weak(word, word + 1)) return true;
  }
  return false;
}

std::optional<OperationPermit> ExitPreparation::try_begin_operation() {
  if (state_.load() & kExitBit) return std::nullopt;
  auto guard = operation_lock_.lock("quit gate operation lock");
  // Read again, as quitting may have begun during the wait.
  uint64_t word = state_.load();
  if (word & kExitBit) return std::nullopt;
  return OperationPermit(*this, word, std::move(guard));
}

bool permit_is_current(const OperationPermit& permit) { return permit.gate_->state_.load() == permit.snapshot_; }

}  // namespace corvanta::app
