/*
 * Pins a process by opening its pidfd, /proc directory and network namespace, then decides from
 * those whether it may act as a lease owner or daemon. read_proc_status is the central re-check:
 * pinning ends with it, and a session lookup is enclosed by two calls of it. A hand-off check
 * builds on both and compares the daemon with its owner, its claimed identity and the device
 * receipt. The first failed check ends the call, so the order of the checks determines which error
 * is reported.
 */
#include "src/helper/identity/process_identity.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/error.hpp"
#include "src/helper/identity/proc_text.hpp"
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::identity {

using protocol::HelperErrorKind;
using protocol::refuse;

namespace {

// Readable means the process has exited; a failed poll counts the same.
bool pidfd_exited(int pidfd) {
  // With a timeout of 0 this only asks for the present state and never waits.
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // 0 means that nothing is ready and the process is still running; both 1 and a failure of -1
  // count as exited.
  return ready != 0;
}

Expected<ProcStat, HelperError> read_stat(int directory) {
  std::string text = TRY(read_proc_file(directory, "stat", kStatLimit));
  return parse_proc_stat(text);
}

}  // namespace

Expected<NetworkNamespace, HelperError> check_netns_fd(int fd) {
  struct statfs filesystem {};
  // The filesystem type is checked before the ioctl, because the same request number could mean
  // something else on another kind of descriptor.
  if (::fstatfs(fd, &filesystem) != 0 || static_cast<unsigned long>(filesystem.f_type) != NSFS_MAGIC)
    return refuse(HelperErrorKind::NetworkNamespace);
  if (::ioctl(fd, NS_GET_NSTYPE) != CLONE_NEWNET) return refuse(HelperErrorKind::NetworkNamespace);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev == 0 || info.st_ino == 0) return refuse(HelperErrorKind::NetworkNamespace);
  // Device and inode together identify a namespace, and later comparisons use just this pair.
  return NetworkNamespace{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

Expected<SharedProcessHandle, HelperError> read_process_identity(uint32_t pid, uint32_t uid) {
  if (pid == 0 || uid == 0) return refuse(HelperErrorKind::RootDaemon);
  auto handle = std::make_shared<ProcessHandle>();
  // The pidfd comes first. If the process ends and its pid is reused before the directory is
  // opened, the directory belongs to the successor, but the final re-check sees that the pidfd's
  // process has exited and refuses.
  handle->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)));
  if (!handle->pidfd) return refuse(HelperErrorKind::StaleProcess);
  std::string path = "/proc/" + std::to_string(pid);
  handle->proc_directory.reset(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY));
  if (!handle->proc_directory) return refuse(HelperErrorKind::StaleProcess);
  struct stat directory {};
  if (::fstat(handle->proc_directory.get(), &directory) != 0) return refuse(HelperErrorKind::StaleProcess);
  if (directory.st_uid != uid) return refuse(HelperErrorKind::CrossUser);
  // No O_NOFOLLOW here: the entry is a link that has to be followed to reach the namespace. The
  // descriptor stays in the handle and keeps the namespace alive, so its inode number can't pass
  // to another one meanwhile.
  handle->namespace_fd.reset(::openat(handle->proc_directory.get(), "ns/net", O_RDONLY | O_CLOEXEC));
  if (!handle->namespace_fd) return refuse(HelperErrorKind::NetworkNamespace);
  handle->network_namespace = TRY(check_netns_fd(handle->namespace_fd.get()));
  ProcStat stat = TRY(read_stat(handle->proc_directory.get()));
  handle->parent_pid = stat.parent_pid;
  // Start ticks count from boot, so they identify a process only together with the pid and the
  // boot id.
  handle->identity = ProcessIdentity{uid, pid, stat.start_ticks, TRY(read_boot_id())};
  // This is the first check of the uids and capabilities, and it also confirms that everything
  // read above came from a process that is still alive. It needs the identity and namespace to be
  // filled in already.
  TRY(read_proc_status(*handle));
  return handle;
}

Expected<void, HelperError> read_proc_status(const ProcessHandle& handle) {
  if (pidfd_exited(handle.pidfd.get())) return refuse(HelperErrorKind::StaleProcess);
  ProcStat stat = TRY(read_stat(handle.proc_directory.get()));
  // Compares with the value recorded when the process was pinned.
  if (stat.start_ticks != handle.identity.start_ticks) return refuse(HelperErrorKind::StaleProcess);
  std::string status = TRY(read_proc_file(handle.proc_directory.get(), "status", kStatusLimit));
  TRY(check_status_text(status, handle.identity.uid));
  // The namespace is opened anew because a process can move to another one while it runs; the
  // descriptor kept in the handle would still show the old one.
  OwnedFd current(::openat(handle.proc_directory.get(), "ns/net", O_RDONLY | O_CLOEXEC));
  if (!current) return refuse(HelperErrorKind::NetworkNamespace);
  NetworkNamespace now = TRY(check_netns_fd(current.get()));
  if (now != handle.network_namespace) return refuse(HelperErrorKind::NetworkNamespace);
  current.reset();
  // The second look at the pidfd covers the reads in between: if the process is alive now, it was
  // alive during all of them.
  if (pidfd_exited(handle.pidfd.get())) return refuse(HelperErrorKind::StaleProcess);
  return {};
}

Expected<ProcessSubject, HelperError> read_process_session(const ProcessHandle& handle,
                                                           const SessionLookup& lookup) {
  TRY(read_proc_status(handle));
  SessionInfo session = TRY(lookup(handle.identity.pid, handle.identity.uid));
  TRY(read_proc_status(handle));
  // Identity and namespace come from the handle, which the re-check has just confirmed; only the
  // session is new.
  return ProcessSubject{std::move(session.id), handle.identity, handle.network_namespace, session.timestamp};
}

Expected<void, HelperError> check_subject(const ProcessSubject& subject) {
  if (subject.network_namespace.device == 0 || subject.network_namespace.inode == 0)
    return refuse(HelperErrorKind::NetworkNamespace);
  if (subject.identity.uid == 0) return refuse(HelperErrorKind::RootDaemon);
  const auto& boot_id = subject.identity.boot_id;
  // An all-zero boot id is treated as one that was never filled in, like a zero pid or start time.
  bool zero_boot_id = std::all_of(boot_id.begin(), boot_id.end(), [](uint8_t b) { return b == 0; });
  if (subject.identity.pid == 0 || subject.identity.start_ticks == 0 || zero_boot_id ||
      subject.session_timestamp == 0 || !protocol::is_session_id(subject.session_id))
    return refuse(HelperErrorKind::InvalidSubject);
  return {};
}

// Returns a freshly read subject, so callers should go on with this one and not with a copy taken
// earlier.
Expected<ProcessSubject, HelperError> revalidate_process(const ProcessHandle& handle,
                                                         const SessionLookup& lookup) {
  ProcessSubject subject = TRY(read_process_session(handle, lookup));
  TRY(check_subject(subject));
  return subject;
}

Expected<DaemonRecord, HelperError> check_handoff_daemon(const ProcessHandle& daemon,
                                                         const ProcessSubject& owner,
                                                         const ProcessIdentity& claimed, uint64_t lease_id,
                                                         const DeviceReceipt& receipt,
                                                         const SessionLookup& lookup) {
  if (lease_id == 0) return refuse(HelperErrorKind::DeviceParameters);
  TRY(read_proc_status(daemon));
  // The parent was recorded when the daemon was pinned. A process further down, such as a
  // grandchild of the owner, has another parent and is refused.
  if (daemon.parent_pid != owner.identity.pid) return refuse(HelperErrorKind::StaleProcess);
  if (daemon.identity != claimed) return refuse(HelperErrorKind::StaleProcess);
  // From here on the fresh subject is compared, so that the session is the daemon's present one.
  ProcessSubject subject = TRY(revalidate_process(daemon, lookup));
  if (owner.identity.uid != subject.identity.uid) return refuse(HelperErrorKind::CrossUser);
  if (owner.network_namespace != subject.network_namespace) return refuse(HelperErrorKind::NetworkNamespace);
  // Both the id and the timestamp must agree, so a later session that received the same id doesn't
  // pass.
  if (!owner.same_session(subject)) return refuse(HelperErrorKind::SessionLost);
  // The owner's namespace already equals the daemon's, so this ties all three, owner, daemon and
  // device, to one namespace.
  if (receipt.network_namespace != subject.network_namespace) return refuse(HelperErrorKind::NetworkNamespace);
  return DaemonRecord{std::move(subject), owner, receipt, lease_id};
}

}  // namespace corvanta::helper::identity
