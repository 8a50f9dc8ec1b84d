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

// How many descriptors may wait for the closer before a peer's own session
// has to close what it brings itself.
inline constexpr size_t kCloseBacklogLimit = 256;

// For a peer's own session thread: as close_later, but when the closer is
// that far behind (a peer that keeps sending sockets that linger), the
// descriptors are closed here. The peer's own session then pays, holding one
// of its user's connections, and the service's descriptor table stays bounded.
void close_later_or_here(std::vector<OwnedFd> descriptors);
void close_later_or_here(OwnedFd descriptor);

// Hands the descriptor it watches to the closer when it goes out of scope,
// unless the descriptor was moved on by then; `may_close_here` as for
// close_later_or_here.
class CloseLaterOnExit {
 public:
  explicit CloseLaterOnExit(OwnedFd& descriptor, bool may_close_here = false)
      : descriptor_(descriptor), may_close_here_(may_close_here) {}
  CloseLaterOnExit(const CloseLaterOnExit&) = delete;
  CloseLaterOnExit& operator=(const CloseLaterOnExit&) = delete;
  ~CloseLaterOnExit() {
    if (may_close_here_) {
      close_later_or_here(std::move(descriptor_));
    } else {
      close_later(std::move(descriptor_));
    }
  }

 private:
  OwnedFd& descriptor_;
  bool may_close_here_;
};

// Waits until everything queued before the call has been closed; for tests.
void wait_for_closes_for_testing();
// Waits until the closer has taken everything queued before the call, so a
// close that blocks is under way and what is queued next waits behind it.
void wait_for_closing_for_testing();

}  // namespace corvanta::helper::native
