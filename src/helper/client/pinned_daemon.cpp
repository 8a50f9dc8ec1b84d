/*
 * Ties a pid to one process so that later reuse of the number cannot pass for it. The process
 * descriptor stays with the original process, while the /proc path goes by number, so pinning and
 * rechecking both test the descriptor again after reading the path.
 */
#include "src/helper/client/pinned_daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace corvanta::helper::client {

namespace {

std::string netns_path(pid_t pid) { return "/proc/" + std::to_string(pid) + "/ns/net"; }

}  // namespace

IoResult<bool> process_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  // A pidfd turns readable when its process ends; the zero timeout makes this a pure query.
  int ready = ::poll(&entry, 1, 0);
  if (ready < 0) return io_last();
  return ready > 0;
}

IoResult<PinnedDaemon> pin_daemon(pid_t pid) {
  PinnedDaemon pinned;
  pinned.pid = pid;
  pinned.process.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pinned.process) return io_last();
  pinned.namespace_.reset(::open(netns_path(pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!pinned.namespace_) return io_last();
  struct stat st{};
  if (::fstat(pinned.namespace_.get(), &st) != 0) return io_last();
  pinned.netns_device = st.st_dev;
  pinned.netns_inode = st.st_ino;
  // Still running now means the pid was not reused before the open above, so the namespace is that
  // of the pinned process.
  if (TRY(process_ended(pinned.process.get())))
    return io_fail(IoError::other("owned child exited while capturing namespace"));
  return pinned;
}

IoResult<bool> pinned_daemon_current(const PinnedDaemon& pinned) {
  if (TRY(process_ended(pinned.process.get()))) return false;
  OwnedFd ns(::open(netns_path(pinned.pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns) return io_last();
  struct stat st{};
  if (::fstat(ns.get(), &st) != 0) return io_last();
  if (st.st_dev != pinned.netns_device || st.st_ino != pinned.netns_inode) return false;
  return !TRY(process_ended(pinned.process.get()));
}

}  // namespace corvanta::helper::client
