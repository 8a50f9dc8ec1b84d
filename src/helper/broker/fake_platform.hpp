/*
 * Tests register processes with add_process; pin_process and revalidate then answer from the same
 * map, so fail_process also affects handles already given out. spawn_worker derives a receipt and
 * facts from the creation inputs and keeps the FakeWorker in workers, where the test can inspect
 * it or change its answers later. A mutex guards the process map, but most settings and records
 * are plain fields, so a test should touch them only while no service thread is inside a call, for
 * example after a reply.
 */
#pragma once
// A platform for the service's unit tests: processes are plain identities
// whose re-check answers are set by the test, workers record what they are
// asked and answer as told, and the clock and random source are counters.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "src/helper/broker/helper_platform.hpp"

namespace corvanta::helper::broker::testing {

class FakeWorker final : public LeaseWorker {
 public:
  explicit FakeWorker(DeviceReceipt receipt) : receipt_(std::move(receipt)) {}

  // Hands back the receipt from construction together with the caller's descriptor, without
  // examining the descriptor.
  Result<VerifiedDevice> verify(OwnedFd descriptor) override {
    std::lock_guard lock(mutex_);
    if (verify_error) return std::unexpected(*verify_error);
    return VerifiedDevice{receipt_, std::move(descriptor)};
  }
  Result<RemovalOutcome> remove_device() override {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so failed attempts are included.
    ++removals;
    if (removal_error) return std::unexpected(*removal_error);
    return RemovalOutcome{removal_confirmed, removal_confirmed};
  }

  std::mutex mutex_;
  std::optional<HelperError> verify_error;
  std::optional<HelperError> removal_error;
  bool removal_confirmed = true;
  int removals = 0;

 private:
  DeviceReceipt receipt_;
};

// Subjects, receipts and worker facts share this value, so their namespaces compare equal.
inline constexpr NetworkNamespace kNamespace{7, 4026531992};

// The same pid and uid give an equal identity each time, so a test can rebuild the identity a
// daemon claims.
inline ProcessSubject subject_of(uint32_t pid, uint32_t uid, std::string session = "c1") {
  ProcessSubject subject;
  subject.session_id = std::move(session);
  subject.identity = ProcessIdentity{uid, pid, 1000 + pid, {1, 2, 3}};
  subject.network_namespace = kNamespace;
  subject.session_timestamp = 42;
  return subject;
}

class FakePlatform final : public HelperPlatform {
 public:
  // A process the fake knows: pinned handles and re-checks answer from it.
  void add_process(const ProcessSubject& subject, uint32_t parent_pid = 1) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier entry for the pid, which also clears a failure set on it.
    processes_[subject.identity.pid] = Process{subject, parent_pid, std::nullopt};
  }
  void fail_process(uint32_t pid, HelperErrorKind kind) {
    std::lock_guard lock(mutex_);
    // An unknown pid gets a blank entry, and the failure is checked before its subject is used.
    processes_[pid].failure = HelperError(kind);
  }
  SharedProcessHandle handle_of(uint32_t pid) {
    std::lock_guard lock(mutex_);
    return make_handle(processes_.at(pid));
  }

  Result<SharedProcessHandle> pin_process(uint32_t pid, uint32_t uid) override {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(pid);
    // Whatever kind fail_process set, pinning reports StaleProcess; revalidate passes on the kind
    // itself.
    if (found == processes_.end() || found->second.failure) return protocol::refuse(HelperErrorKind::StaleProcess);
    if (found->second.subject.identity.uid != uid) return protocol::refuse(HelperErrorKind::CrossUser);
    return make_handle(found->second);
  }

  // Looks up by pid alone and returns the subject registered now, which may differ from the one
  // the handle was made from.
  Result<ProcessSubject> revalidate(const ProcessHandle& handle) override {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(handle.identity.pid);
    if (found == processes_.end()) return protocol::refuse(HelperErrorKind::StaleProcess);
    if (found->second.failure) return std::unexpected(*found->second.failure);
    return found->second.subject;
  }

  Result<DaemonRecord> check_handoff_daemon(const ProcessHandle& daemon, const ProcessSubject& owner,
                                            const ProcessIdentity& claimed, uint64_t lease_id,
                                            const DeviceReceipt& receipt) override {
    if (daemon.parent_pid != owner.identity.pid) return protocol::refuse(HelperErrorKind::StaleProcess);
    if (!(daemon.identity == claimed)) return protocol::refuse(HelperErrorKind::StaleProcess);
    // revalidate locks mutex_, which is not recursive, so this method must not hold it.
    ProcessSubject subject = TRY(revalidate(daemon));
    return DaemonRecord{subject, owner, receipt, lease_id};
  }

  Result<AuthorizedOpen> authorize_open(const ProcessSubject& subject, const std::string& instance,
                                        uint64_t now) override {
    // Counts refused attempts too.
    ++authorizations;
    if (authorization_error) return std::unexpected(*authorization_error);
    // With grant_window at 0 the deadline equals now, which lets a test make a grant with no time
    // left.
    return AuthorizedOpen{subject, instance, now + grant_window};
  }

  uint64_t boottime_ms() override { return now_ms.load(); }

  Expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) override {
    std::vector<uint8_t> bytes(count);
    // Successive draws continue the count: two draws of 4 bytes give 1 to 4, then 5 to 8. The
    // counter wraps after 255, so values repeat in time.
    for (auto& byte : bytes) byte = static_cast<uint8_t>(++random_counter_);
    return bytes;
  }

  Result<SpawnedWorker> spawn_worker(WorkerInputs inputs) override {
    // Counting and recording come before the error check, so a test can see what a failed spawn
    // was asked for. A failed spawn also uses up an index: the first spawn gets 11 and the name
    // "cvt11", the next 12.
    ++spawns;
    last_lease_keys = inputs.creation.lease_keys;
    last_lease_subnets = inputs.creation.lease_subnets;
    if (spawn_error) return std::unexpected(*spawn_error);
    auto cidr = protocol::parse_cidr(inputs.creation.params.cidr);
    uint32_t index = 10 + static_cast<uint32_t>(spawns);
    DeviceReceipt receipt{kNamespace, "cvt" + std::to_string(index), index, inputs.creation.params};
    // The facts echo the instance value, nonce and cidr of this request and the receipt's index,
    // so they agree with what was asked.
    WorkerFacts facts;
    facts.instance_value = inputs.creation.instance_value;
    facts.network_namespace = kNamespace;
    facts.nonce = inputs.creation.nonce;
    facts.ifindex = index;
    facts.route_output_interface = index;
    facts.route_table = 254;
    facts.route_priority = 42760;
    facts.route_network = protocol::masked_network(cidr->address, cidr->prefix);
    facts.route_prefix = cidr->prefix;
    facts.route_protocol = 99;
    auto worker = std::make_shared<FakeWorker>(receipt);
    // Runs before the worker is handed out, so its very first call already answers as tuned.
    if (tune_worker) tune_worker(*worker);
    workers.push_back(worker);
    // The device descriptor is one end of a socket pair whose other end is closed at once; it is a
    // real descriptor to own and pass on, not a TUN device.
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    ::close(pair[1]);
    return SpawnedWorker{worker, receipt, facts, OwnedFd(pair[0])};
  }

  // Stands still until a test changes it.
  std::atomic<uint64_t> now_ms{1'000'000};
  std::atomic<int> authorizations{0};
  uint64_t grant_window = 10'000;
  std::optional<HelperError> authorization_error;
  std::optional<HelperError> spawn_error;
  std::function<void(FakeWorker&)> tune_worker;
  int spawns = 0;
  // In spawn order, and shared with the service, so the removal counts stay readable after a lease
  // is erased.
  std::vector<std::shared_ptr<FakeWorker>> workers;
  std::vector<LeaseKey> last_lease_keys;
  std::vector<Ipv4Subnet> last_lease_subnets;

 private:
  struct Process {
    ProcessSubject subject;
    uint32_t parent_pid = 0;
    std::optional<HelperError> failure;
  };
  // Called with mutex_ held, because the argument refers into processes_.
  static SharedProcessHandle make_handle(const Process& process) {
    auto handle = std::make_shared<ProcessHandle>();
    handle->identity = process.subject.identity;
    handle->network_namespace = process.subject.network_namespace;
    handle->parent_pid = process.parent_pid;
    // Each handle owns its own descriptor, opened on the test process's network namespace.
    handle->namespace_fd.reset(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    return handle;
  }

  std::mutex mutex_;
  std::map<uint32_t, Process> processes_;
  uint8_t random_counter_ = 0;
};

}  // namespace corvanta::helper::broker::testing
