#pragma once
// One thread per lease that enters the requester's network namespace once,
// creates the TUN interface there and then serves verify and cleanup requests
// for it. Dropping the last handle makes the worker remove the interface and end.

#include <memory>
#include <variant>

#include "src/helper/native/descriptor_check.hpp"
#include "src/helper/native/device_removal.hpp"
#include "src/helper/native/native_result.hpp"
#include "src/helper/native/tun_device.hpp"
#include "src/helper/native/worker_channel.hpp"

namespace corvanta::helper::native {

struct WorkerInputs {
  OwnedFd netns;  // a duplicate of the requester's ns/net descriptor
  CreationInputs creation;
  // Tests use it to act on the record (for example, set its removal hook).
  std::function<void(DeviceRecord&)> on_created_for_testing;
};

struct VerifyRequest {
  OwnedFd descriptor;
  std::shared_ptr<ReplySlot<NativeResult<VerifiedDevice>>> reply;
};
struct CleanupRequest {
  std::shared_ptr<ReplySlot<NativeResult<RemovalOutcome>>> reply;
};
using WorkerRequest = std::variant<VerifyRequest, CleanupRequest>;

// The shared handle of a running worker.
class NetnsWorker {
 public:
  bool send(WorkerRequest request) const;
  // Whether two handles lead to the same worker.
  friend bool operator==(const NetnsWorker& a, const NetnsWorker& b) { return a.sender_ == b.sender_; }

 private:
  friend struct WorkerSpawner;
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

struct SpawnedWorker {
  NetnsWorker worker;
  DeviceReceipt receipt;
  WorkerFacts facts;
  OwnedFd client_descriptor;
};

NativeResult<SpawnedWorker> spawn_netns_worker(WorkerInputs inputs);
NativeResult<VerifiedDevice> verify_lease_descriptor(const NetnsWorker& worker, OwnedFd descriptor);
NativeResult<RemovalOutcome> request_worker_cleanup(const NetnsWorker& worker);

}  // namespace corvanta::helper::native
