/*
 * Binds the broker's abstract platform and lease worker to the real system: calls are passed on to
 * the identity, broker or native functions, and the one state kept here is the native worker
 * inside a lease worker. Spawning yields the object through which that lease's device is later
 * verified and removed.
 */
#include "src/helper/broker/system_platform.hpp"

#include "src/helper/native/namespace_worker.hpp"
#include "src/helper/native/random_source.hpp"

namespace corvanta::helper::broker {

namespace {

class NamespaceLeaseWorker final : public LeaseWorker {
 public:
  explicit NamespaceLeaseWorker(native::NetnsWorker worker) : worker_(std::move(worker)) {}

  Result<VerifiedDevice> verify(OwnedFd descriptor) override {
    return native::verify_lease_descriptor(worker_, std::move(descriptor));
  }
  Result<RemovalOutcome> remove_device() override { return native::request_worker_cleanup(worker_); }

 private:
  // Owned here, so it lives as long as the last shared reference to this lease worker.
  native::NetnsWorker worker_;
};

class SystemPlatform final : public HelperPlatform {
 public:
  Result<SharedProcessHandle> pin_process(uint32_t pid, uint32_t uid) override {
    return identity::read_process_identity(pid, uid);
  }

  Result<ProcessSubject> revalidate(const ProcessHandle& handle) override {
    return identity::revalidate_process(handle, lookup());
  }

  Result<DaemonRecord> check_handoff_daemon(const ProcessHandle& daemon, const ProcessSubject& owner,
                                            const ProcessIdentity& claimed, uint64_t lease_id,
                                            const DeviceReceipt& receipt) override {
    return identity::check_handoff_daemon(daemon, owner, claimed, lease_id, receipt, lookup());
  }

  Result<AuthorizedOpen> authorize_open(const ProcessSubject& subject, const std::string& instance,
                                        uint64_t now) override {
    // The qualified name is required: inside the class the plain one finds this method, which
    // would call itself without end. The same holds for boottime_ms.
    return broker::authorize_open(subject, instance, now);
  }

  uint64_t boottime_ms() override { return broker::boottime_ms(); }

  Expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) override {
    return native::random_bytes(count);
  }

  Result<SpawnedWorker> spawn_worker(WorkerInputs inputs) override {
    native::WorkerInputs native_inputs{std::move(inputs.netns), std::move(inputs.creation), {}};
    native::SpawnedWorker spawned = TRY(native::spawn_netns_worker(std::move(native_inputs)));
    // Reached only when the spawn succeeded, as TRY returns its error first; the worker passes
    // here from the native result to the shared lease worker.
    return SpawnedWorker{std::make_shared<NamespaceLeaseWorker>(std::move(spawned.worker)),
                         std::move(spawned.receipt), spawned.facts, std::move(spawned.client_descriptor)};
  }

 private:
  static identity::SessionLookup lookup() { return logind_session_lookup(); }
};

}  // namespace

std::shared_ptr<HelperPlatform> system_platform() { return std::make_shared<SystemPlatform>(); }

}  // namespace corvanta::helper::broker
