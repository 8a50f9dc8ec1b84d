#pragma once
// Pinning a process so that later decisions cannot be fooled by pid reuse:
// a pidfd, an O_PATH descriptor of /proc/<pid> and a descriptor of its
// network namespace stay open for the handle's lifetime, and every re-check
// reads through them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/expected.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::identity {

using protocol::DeviceReceipt;
using protocol::HelperError;
using protocol::NetworkNamespace;
using protocol::ProcessIdentity;

inline constexpr size_t kStatLimit = 8192;
inline constexpr size_t kStatusLimit = 65536;

struct ProcessHandle {
  ProcessIdentity identity;
  NetworkNamespace network_namespace;
  uint32_t parent_pid = 0;  // at pinning time
  OwnedFd pidfd;
  OwnedFd proc_directory;  // O_PATH of /proc/<pid>
  OwnedFd namespace_fd;    // /proc/<pid>/ns/net
};

// Read-only after creation; the session and the lease table share it.
using SharedProcessHandle = std::shared_ptr<const ProcessHandle>;

// Pins `pid`, which must run as `uid` without privilege. pid or uid 0 is
// RootDaemon before anything is opened.
Expected<SharedProcessHandle, HelperError> read_process_identity(uint32_t pid, uint32_t uid);

// The re-check: still alive, same start ticks, same uids without capabilities,
// same network namespace.
Expected<void, HelperError> read_proc_status(const ProcessHandle& handle);

// An nsfs inode of a network namespace, with nonzero device and inode.
Expected<NetworkNamespace, HelperError> check_netns_fd(int fd);

// A logind session as the authorization code finds it.
struct SessionInfo {
  std::string id;
  uint64_t timestamp = 0;  // TimestampMonotonic, microseconds
};

// Finds the login session of (pid, uid); fails with SessionLost.
using SessionLookup = std::function<Expected<SessionInfo, HelperError>(uint32_t pid, uint32_t uid)>;

struct ProcessSubject {
  std::string session_id;
  ProcessIdentity identity;
  NetworkNamespace network_namespace;
  uint64_t session_timestamp = 0;

  bool same_session(const ProcessSubject& other) const {
    return session_id == other.session_id && session_timestamp == other.session_timestamp;
  }
};

// Re-check, session lookup, re-check again: the session found belongs to the
// pinned process and not to a successor with its pid.
Expected<ProcessSubject, HelperError> read_process_session(const ProcessHandle& handle,
                                                           const SessionLookup& lookup);

// The checks every subject passes: namespace, non-root, nonzero identity and
// a well-formed session.
Expected<void, HelperError> check_subject(const ProcessSubject& subject);

Expected<ProcessSubject, HelperError> revalidate_process(const ProcessHandle& handle,
                                                         const SessionLookup& lookup);

struct DaemonRecord {
  ProcessSubject daemon;
  ProcessSubject owner;
  DeviceReceipt receipt;
  uint64_t lease_id = 0;
};

// The daemon named in a hand-off must be the owner's direct child, be the
// process it claims to be, and share the owner's user, namespace and session.
Expected<DaemonRecord, HelperError> check_handoff_daemon(const ProcessHandle& daemon,
                                                         const ProcessSubject& owner,
                                                         const ProcessIdentity& claimed, uint64_t lease_id,
                                                         const DeviceReceipt& receipt,
                                                         const SessionLookup& lookup);

}  // namespace corvanta::helper::identity
