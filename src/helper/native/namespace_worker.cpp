/*
 * Runs a detached thread that moves into the lease's network namespace, creates the TUN device
 * there and answers requests about it until its queue ends. The spawner waits on a creation slot
 * for the first result; later calls push a request that carries its own reply slot and wait on
 * that. The device record stays on the worker's stack, so verification and removal run one after
 * the other without a lock. Handles share a sender whose destruction closes the queue, and that
 * leads the worker to remove the device.
 */
#include "src/helper/native/namespace_worker.hpp"

#include <fcntl.h>
#include <sched.h>

#include "core/base/named_thread.hpp"
#include "src/helper/identity/process_identity.hpp"

namespace corvanta::helper::native {
namespace {

// Thread names are limited to 15 bytes; this is "corvanta-tun-netns" cut to fit.
constexpr char kThreadName[] = "corvanta-tun-ne";
constexpr std::chrono::milliseconds kRequestWait{2000};

struct CreationReply {
  VerifiedDevice device;
  WorkerFacts facts;
};
using CreationSlot = ReplySlot<NativeResult<CreationReply>>;
using Queue = RequestQueue<WorkerRequest>;

NativeResult<std::pair<DeviceRecord, CreationReply>> create_in_namespace(WorkerInputs& inputs) {
  NetworkNamespace lease_namespace = TRY(identity::check_netns_fd(inputs.netns.get()));
  {
    // Network namespaces belong to threads, so the path goes through thread-self; /proc/self would
    // show the main thread's namespace.
    OwnedFd own(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!own.valid()) return native_fail(HelperErrorKind::NetworkNamespace);
    NetworkNamespace current = TRY(identity::check_netns_fd(own.get()));
    // setns needs privileges even for the namespace the thread is already in, so it is skipped
    // when both are the same.
    if (current != lease_namespace && setns(inputs.netns.get(), CLONE_NEWNET) != 0)
      return native_fail(HelperErrorKind::NetworkNamespace);
  }
  // A netlink socket stays tied to the namespace it was created in, so it must be opened after
  // setns.
  RtnetlinkSocket socket = TRY(rtnetlink_socket());
  DeviceRecord record =
      TRY(create_tun_device(inputs.creation, std::move(socket), std::move(inputs.netns), lease_namespace));
  // The lowest number allowed is 3, which keeps the duplicate off the standard streams. The record
  // keeps its own descriptor while this one goes through the same check as a client's and is then
  // handed out.
  OwnedFd duplicate(fcntl(record.tun.get(), F_DUPFD_CLOEXEC, 3));
  if (!duplicate.valid()) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  VerifiedDevice verified = TRY(verify_descriptor(record, std::move(duplicate)));
  WorkerFacts facts = worker_facts(record);
  if (inputs.on_created_for_testing) inputs.on_created_for_testing(record);
  return std::pair{std::move(record), CreationReply{std::move(verified), facts}};
}

// Handles requests strictly in queue order. A cleanup does not end the loop: later requests are
// still answered against the same record, and the removal after the loop runs again.
void serve(DeviceRecord& record, Queue& queue) {
  while (auto request = queue.pop()) {
    if (auto* verify = std::get_if<VerifyRequest>(&*request)) {
      verify->reply->send(verify_descriptor(record, std::move(verify->descriptor)));
    } else if (auto* cleanup = std::get_if<CleanupRequest>(&*request)) {
      cleanup->reply->send(remove_device(record));
    }
  }
  // The queue has ended: no one is left to hear the outcome.
  (void)remove_device(record);
}

void worker_body(WorkerInputs inputs, std::shared_ptr<Queue> queue, std::shared_ptr<CreationSlot> creation) {
  try {
    auto created = create_in_namespace(inputs);
    if (!created) {
      // The queue ends before the error is sent, so the requester does not hear of the failure
      // while the queue still takes requests.
      queue->end();
      creation->send(std::unexpected(created.error()));
      return;
    }
    auto& [record, reply] = *created;
    // A failed send means that no handle will ever exist to ask for cleanup, so the device has to
    // be removed here.
    if (!creation->send(std::move(reply))) {
      (void)remove_device(record);  // the requester has gone: no one hears the outcome
    } else {
      serve(record, *queue);
    }
  } catch (...) {
    // Nothing may escape a thread; the waiters see the worker end without an answer.
  }
  queue->end();
  // The spawner waits without a time limit; after an exception this is what releases it, with an
  // empty answer.
  creation->abandon_sender();
}

// Tells a missing answer from a failed one: no reply within the wait becomes CleanupUnconfirmed,
// while an error sent by the worker is passed on unchanged. After a timeout the worker may still
// carry out the request.
template <typename T>
NativeResult<T> await_answer(ReplySlot<NativeResult<T>>& slot) {
  std::optional<NativeResult<T>> answer = slot.receive(kRequestWait);
  if (!answer) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return std::move(*answer);
}

}  // namespace

// The worker thread holds the queue but not this object, so it cannot keep itself alive: the queue
// closes when the last copy of the handle goes.
struct NetnsWorker::Sender {
  std::shared_ptr<Queue> queue;
  ~Sender() { queue->close(); }
};

struct WorkerSpawner {
  static NetnsWorker handle(std::shared_ptr<Queue> queue) {
    NetnsWorker worker;
    worker.sender_ = std::make_shared<NetnsWorker::Sender>(std::move(queue));
    return worker;
  }
};

// A default-constructed handle has no sender and gives false, as does a queue that refuses the
// push.
bool NetnsWorker::send(WorkerRequest request) const { return sender_ && sender_->queue->push(std::move(request)); }

NativeResult<SpawnedWorker> spawn_netns_worker(WorkerInputs inputs) {
  auto queue = std::make_shared<Queue>();
  auto creation = std::make_shared<CreationSlot>();
  auto worker = start_named_thread(
      kThreadName,
      [inputs = std::move(inputs), queue, creation]() mutable { worker_body(std::move(inputs), queue, creation); },
      logging::Component::TunHelper);
  if (!worker) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  // The worker stays in the mesh's namespace for as long as its device
  // lives and ends when its queue closes; nobody who asked waits for that.
  worker->detach();
  std::optional<NativeResult<CreationReply>> answer = creation->receive(std::nullopt);
  if (!answer) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  CreationReply reply = TRY(std::move(*answer));
  return SpawnedWorker{WorkerSpawner::handle(std::move(queue)), std::move(reply.device.receipt), reply.facts,
                       std::move(reply.device.descriptor)};
}

NativeResult<VerifiedDevice> verify_lease_descriptor(const NetnsWorker& worker, OwnedFd descriptor) {
  auto slot = std::make_shared<ReplySlot<NativeResult<VerifiedDevice>>>();
  if (!worker.send(VerifyRequest{std::move(descriptor), slot})) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return await_answer(*slot);
}

NativeResult<RemovalOutcome> request_worker_cleanup(const NetnsWorker& worker) {
  auto slot = std::make_shared<ReplySlot<NativeResult<RemovalOutcome>>>();
  if (!worker.send(CleanupRequest{slot})) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  return await_answer(*slot);
}

}  // namespace corvanta::helper::native
