#include "src/helper/native/foreign_close.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/support/lingering_socket.hpp"

namespace corvanta::helper::native {
namespace {

// A pipe whose read end shows when the write end has been closed.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  bool write_end_closed() const {
    pollfd entry{read_end.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
  }
  OwnedFd read_end;
  OwnedFd write_end;
};

TEST(ForeignClose, TheCloserClosesWhatItIsHanded) {
  Pipe a, b;
  close_later(std::move(a.write_end));
  std::vector<OwnedFd> both;
  both.push_back(std::move(b.write_end));
  close_later_or_here(std::move(both));
  wait_for_closes_for_testing();
  EXPECT_TRUE(a.write_end_closed());
  EXPECT_TRUE(b.write_end_closed());
}

// While the closer waits out a lingering socket, a peer's session closes what
// it brings itself once the backlog is full; other callers still only queue.
TEST(ForeignClose, AFullBacklogIsClosedByThePeersSession) {
  OwnedFd receiver, lingering;
  if (!corvanta::testing::lingering_tcp_socket(receiver, lingering, 30)) GTEST_SKIP() << "no loopback TCP here";
  close_later(std::move(lingering));
  // The closer must be inside that close before the backlog fills, or it
  // would take the whole backlog along with the lingering socket.
  wait_for_closing_for_testing();

  std::vector<Pipe> queued(kCloseBacklogLimit);
  for (Pipe& pipe : queued) close_later(std::move(pipe.write_end));
  Pipe session, other;
  close_later_or_here(std::move(session.write_end));
  close_later(std::move(other.write_end));
  EXPECT_TRUE(session.write_end_closed());
  EXPECT_FALSE(other.write_end_closed()) << "queued behind the lingering close";
  EXPECT_FALSE(queued.back().write_end_closed());
}

}  // namespace
}  // namespace corvanta::helper::native
