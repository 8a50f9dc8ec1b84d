#pragma once
// Descriptors that arrive from outside are closed on one thread of their own.
// The last close of a peer's socket can wait out its linger time, and a file
// on a user's FUSE mount waits for its server's flush, so neither a session,
// a namespace worker nor a holder of the lease table's lock may do it.

#include <vector>

#include "core/base/owned_fd.hpp"

namespace corvanta::helper::native {

// Queues the descriptor for the closer thread, which is started on first use.
// Only if no thread can be started is it closed here.
void close_later(OwnedFd descriptor);
void close_later(std::vector<OwnedFd> descriptors);

// Hands the descriptor it watches to the closer when it goes out of scope,
// unless the descriptor was moved on by then.
class CloseLaterOnExit {
 public:
  explicit CloseLaterOnExit(OwnedFd& descriptor) : descriptor_(descriptor) {}
  CloseLaterOnExit(const CloseLaterOnExit&) = delete;
  CloseLaterOnExit& operator=(const CloseLaterOnExit&) = delete;
  ~CloseLaterOnExit() { close_later(std::move(descriptor_)); }

 private:
  OwnedFd& descriptor_;
};

// Waits until everything queued before the call has been closed; for tests.
void wait_for_closes_for_testing();

}  // namespace corvanta::helper::native
