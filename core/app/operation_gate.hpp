#pragma once
// How long operations meet the quit gate: an admitted operation holds a
// ticket, and asks it before each irreversible step whether quitting has
// begun since it was admitted.

#include <memory>

namespace corvanta {

class OperationTicket {
 public:
  virtual ~OperationTicket() = default;
  // True while quitting has not begun since the ticket was issued.
  virtual bool current() const = 0;
};

class OperationGate {
 public:
  virtual ~OperationGate() = default;
  // Admits one operation, or nullptr once quitting has begun. The gate stays
  // held until the ticket is released.
  virtual std::unique_ptr<OperationTicket> try_begin() = 0;
};

}  // namespace corvanta
