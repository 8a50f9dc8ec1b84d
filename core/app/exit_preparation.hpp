#pragma once
// The quit gate. Long operations that start processes take a permit first;
// permits are handed out one at a time, and none once quitting has begun, so
// that no process is started after the application began to quit.

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/base/sync.hpp"

namespace corvanta::app {

class ExitPreparation;

// Holds the gate's operation lock until it is dropped. The gate must outlive
// its permits (holders share the gate by reference counting).
class OperationPermit {
 public:
  OperationPermit(OperationPermit&&) = default;
  uint64_t snapshot() const { return snapshot_; }

 private:
  friend class ExitPreparation;
  OperationPermit(const ExitPreparation& gate, uint64_t snapshot, Mutex<std::monostate>::Guard guard)
      : gate_(&gate), snapshot_(snapshot), guard_(std::move(guard)) {}
  const ExitPreparation* gate_;
  uint64_t snapshot_;
  Mutex<std::monostate>::Guard guard_;

  friend bool permit_is_current(const OperationPermit& permit);
};

class ExitPreparation {
 public:
  ExitPreparation() = default;
  ExitPreparation(const ExitPreparation&) = delete;
  ExitPreparation& operator=(const ExitPreparation&) = delete;

  // True only for the call that began exit preparation.
  bool start_exit_preparation();
  bool exit_preparation_begun() const { return (state_.load() & kExitBit) != 0; }

  // A permit, or nullopt once quitting has begun. Blocks while another
  // permit is held.
  std::optional<OperationPermit> try_begin_operation();

 private:
  friend bool permit_is_current(const OperationPermit& permit);
  static constexpr uint64_t kExitBit = 1;
  std::atomic<uint64_t> state_{0};
  Mutex<std::monostate> operation_lock_;
};

// True while no exit preparation has begun since the permit was granted; a
// holder must not start a process once this is false.
bool permit_is_current(const OperationPermit& permit);

}  // namespace corvanta::app
