#pragma once
// What the lease machinery needs of the system: pinning and re-checking
// processes, asking logind and polkit, the clocks, the random source and the
// namespace workers. The service runs on the real ones (system_platform);
// tests put fakes in their place so that every guard can be driven without
// root, buses or namespaces.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/expected.hpp"
#include "src/helper/broker/caller_authorization.hpp"
#include "src/helper/native/descriptor_check.hpp"
#include "src/helper/native/device_removal.hpp"
#include "src/helper/identity/process_identity.hpp"
#include "src/helper/native/tun_device.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/lease_token.hpp"
#include "src/helper/protocol/messages.hpp"
#include "src/helper/protocol/tun_params.hpp"

namespace corvanta::helper::broker {

using identity::DaemonRecord;
using identity::ProcessHandle;
using identity::ProcessSubject;
using identity::SharedProcessHandle;
using protocol::DeviceReceipt;
using protocol::HelperError;
using protocol::HelperErrorKind;
using protocol::Ipv4;
using protocol::Ipv4Subnet;
using protocol::LeaseKey;
using protocol::LeaseToken;
using protocol::NetworkNamespace;
using protocol::ProcessIdentity;
using protocol::TunParams;

using native::Random16;

template <typename T>
using Result = native::NativeResult<T>;

using native::RemovalOutcome;
using native::VerifiedDevice;
using native::WorkerFacts;

// The shared handle of a lease's namespace worker. Dropping the last
// reference makes the worker remove the device and end.
class LeaseWorker {
 public:
  virtual ~LeaseWorker() = default;
  // Waits at most 2 s; the descriptor is the worker's (closed on failure).
  virtual Result<VerifiedDevice> verify(OwnedFd descriptor) = 0;
  // Waits at most 2 s.
  virtual Result<RemovalOutcome> remove_device() = 0;
};
using SharedWorker = std::shared_ptr<LeaseWorker>;

struct WorkerInputs {
  OwnedFd netns;  // a duplicate of the requester's ns/net descriptor
  native::CreationInputs creation;
};

struct SpawnedWorker {
  SharedWorker worker;
  DeviceReceipt receipt;
  WorkerFacts facts;
  OwnedFd client_descriptor;
};

class HelperPlatform {
 public:
  virtual ~HelperPlatform() = default;

  virtual Result<SharedProcessHandle> pin_process(uint32_t pid, uint32_t uid) = 0;
  virtual Result<ProcessSubject> revalidate(const ProcessHandle& handle) = 0;
  virtual Result<DaemonRecord> check_handoff_daemon(const ProcessHandle& daemon, const ProcessSubject& owner,
                                                    const ProcessIdentity& claimed, uint64_t lease_id,
                                                    const DeviceReceipt& receipt) = 0;
  // May wait for the user to answer an authentication dialog.
  virtual Result<AuthorizedOpen> authorize_open(const ProcessSubject& subject, const std::string& instance,
                                           uint64_t now) = 0;
  // Milliseconds of CLOCK_BOOTTIME, saturating.
  virtual uint64_t boottime_ms() = 0;
  // The error is the I/O error's text.
  virtual Expected<std::vector<uint8_t>, std::string> random_bytes(size_t count) = 0;
  // Blocks until the worker has made the device or failed.
  virtual Result<SpawnedWorker> spawn_worker(WorkerInputs inputs) = 0;
};

}  // namespace corvanta::helper::broker
