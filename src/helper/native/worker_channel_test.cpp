/*
 * Checks the reply slot and the request queue on their own, then how worker calls fail when no
 * worker can serve them. The int channels show what each side sees once the other has gone; the
 * last two tests expect an error result instead of a wait.
 */
#include "src/helper/native/worker_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/helper/native/namespace_worker.hpp"

namespace corvanta::helper::native {
namespace {

using namespace std::chrono_literals;

TEST(ReplySlot, AnAnswerAfterTheWaitEndedIsDropped) {
  ReplySlot<int> slot;
  EXPECT_FALSE(slot.receive(10ms).has_value());
  // The timed-out receive gave up the slot, so the sender learns that its value was dropped.
  EXPECT_FALSE(slot.send(1));

  ReplySlot<int> answered;
  std::thread sender([&] { EXPECT_TRUE(answered.send(7)); });
  EXPECT_EQ(answered.receive(std::nullopt), 7);
  sender.join();

  ReplySlot<int> abandoned;
  abandoned.abandon_sender();
  EXPECT_FALSE(abandoned.receive(std::nullopt).has_value());
}

TEST(RequestQueue, ServesInOrderAndDrainsAfterClosing) {
  RequestQueue<int> queue;
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  queue.close();
  // Closing stops new requests but keeps the two already queued.
  EXPECT_FALSE(queue.push(3));
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.pop(), 2);
  EXPECT_FALSE(queue.pop().has_value());

  RequestQueue<int> ended;
  ended.end();
  EXPECT_FALSE(ended.push(1));
}

TEST(NamespaceWorkerRequests, AWorkerThatIsGoneAnswersUnconfirmedAndClosesTheDescriptor) {
  NetnsWorker gone;
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  auto verified = verify_lease_descriptor(gone, OwnedFd(raw));
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), HelperErrorKind::CleanupUnconfirmed);
  // The call took ownership of the descriptor, so the raw number must be closed even though the
  // request failed.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  auto removed = request_worker_cleanup(gone);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), HelperErrorKind::CleanupUnconfirmed);
}

TEST(NamespaceWorkerRequests, AnUnusableNamespaceDescriptorFailsTheCreation) {
  // The file opens normally but is no namespace, so the failure comes from trying to use it as
  // one.
  WorkerInputs inputs{.netns = OwnedFd(open("/dev/null", O_RDONLY | O_CLOEXEC)), .creation = {}, .on_created_for_testing = {}};
  auto spawned = spawn_netns_worker(std::move(inputs));
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error(), HelperErrorKind::NetworkNamespace);
}

}  // namespace
}  // namespace corvanta::helper::native
