/*
 * Drives a ViewerOwner against fakes for the engine, the transports and the event sink, and checks
 * what reaches them. A test attaches a host, opens a session through the fake engine, feeds
 * records into the transport's queue by hand, then drains or pumps the owner before it looks at
 * the result. The ViewerCloser tests cover the other end: a transport stays counted as admitted
 * until its teardown is done, and shutdown_viewer_owner reports why it could not finish cleanly.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/session/testing/owner_fakes.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {
namespace {

using testing::host;
using testing::OwnerFixture;

// Tests compare this count before and after a step, so fences already logged while a session
// opened do not matter.
size_t fences(const testing::FakeSink::Log& log) {
  size_t n = 0;
  for (const auto& event : log.taken) n += std::holds_alternative<sink_event::PriorityFence>(event);
  return n;
}

// Polls up to 2000 times with a 1 ms sleep, so it gives up after roughly two seconds or more. A
// timeout is not reported; the caller has to check admitted() itself.
void wait_for_admissions(ViewerOwner& owner, uint64_t count) {
  for (int i = 0; i < 2000 && owner.closer()->admitted() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DesktopSession, NinthSessionGetsNoTransportUntilOneIsTornDown) {
  OwnerFixture f({16, 8, 32});
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(f.owner->attach_host(host(i, "mesh-" + std::to_string(i))));
    f.engine->open(*f.owner, host(i, "mesh-" + std::to_string(i)), 1);
  }
  HostKey ninth = host(8, "mesh-8");
  EXPECT_EQ(f.transports->started.size(), 8u);
  EXPECT_FALSE(f.engine->sessions[ninth]->transport());
  ASSERT_TRUE(f.owner->find_session_slot(ninth)) << "a transport-less slot stands for it";
  EXPECT_FALSE(f.owner->host_transport(ninth));

  DesktopSession& first = *f.engine->sessions[host(0, "mesh-0")];
  first.start();
  EXPECT_EQ(f.transports->started.size(), 8u) << "a started session is not started again";

  f.owner->pump_session_events();
  ASSERT_EQ(f.engine->count("status", ninth), 1u);
  auto status = std::find_if(f.engine->calls.begin(), f.engine->calls.end(),
                             [&](const auto& call) { return call.what == "status"; });
  EXPECT_EQ(status->number, 11u);
  EXPECT_FALSE(f.owner->find_session_slot(ninth)) << "status 11 ended the ninth session";

  // Closing the first session brings the admitted count from 8 to 7. The wait is needed because
  // the count drops when teardown finishes, not when close returns; opening the ninth too early
  // could be refused again.
  f.engine->close(*f.owner, host(0, "mesh-0"));
  wait_for_admissions(*f.owner, 7);
  ASSERT_EQ(f.owner->closer()->admitted(), 7u);
  f.engine->open(*f.owner, ninth, 2);
  EXPECT_TRUE(f.engine->sessions[ninth]->transport());
  // This counts starts, not live transports: the first 8 plus this one make 9.
  EXPECT_EQ(f.transports->started.size(), 9u);
}

TEST(DesktopSession, ClosingAReplacedSessionLeavesTheNewerSlotAndStillFences) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  // Built directly instead of through the fake engine, so two sessions exist for the same host and
  // the same number 3. The token is what tells them apart when release decides whether the slot is
  // its own.
  DesktopSession older(*f.owner, host(1), 3);
  older.start();
  DesktopSession& newer = f.engine->open(*f.owner, host(1), 3);
  size_t before = fences(*f.sink);
  older.release();
  EXPECT_EQ(fences(*f.sink), before + 1);
  auto slot = f.owner->find_session_slot(host(1));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->token, newer.token());
}

TEST(DesktopSession, RevocationsAreReportedUntilAcknowledged) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  DesktopSession& session = f.engine->open(*f.owner, host(1), 1);
  const SpawnedTransport& transport = *session.transport();
  f.owner->drain_host_revocations();
  EXPECT_FALSE(f.owner->pending_host_revocation(host(1))) << "the start identity is acknowledged";

  // A generation change (kind 6) moves the stream's identity.
  transport.queue->on_video_record(DesktopRecord{6, {0, 0, 0, 9, 1}}, 1);
  // Counted after the record is queued and before the drain, so the difference is what the drain
  // itself sent.
  size_t before = fences(*f.sink);
  f.owner->drain_host_revocations();
  auto pending = f.owner->pending_host_revocation(host(1));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(f.owner->host_entry(host(1))->wanted);
  ASSERT_EQ(fences(*f.sink), before + 1);
  EXPECT_EQ(std::get<sink_event::PriorityFence>(f.sink->taken.back()).reason, 0);
  f.owner->drain_host_revocations();
  EXPECT_EQ(fences(*f.sink), before + 1) << "an unchanged state is not reported again";
  EXPECT_FALSE(f.owner->apply_host_value(host(1), std::any(1))) << "host values wait for the acknowledgement";

  // The acknowledgement names the session's token, the number 1 it was opened with and the exact
  // pending identity; it clears both the pending revocation and wanted.
  f.owner->acknowledge_stream_identity(host(1), session.token(), 1, pending->identity);
  EXPECT_FALSE(f.owner->pending_host_revocation(host(1)));
  EXPECT_FALSE(f.owner->host_entry(host(1))->wanted);

  // A session end revokes: pending whatever is acknowledged.
  transport.queue->on_video_record(DesktopRecord{7, {0, 3, 0, 0, 0}}, 1);
  f.owner->drain_host_revocations();
  pending = f.owner->pending_host_revocation(host(1));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->flag, 1);
  EXPECT_EQ(std::get<sink_event::PriorityFence>(f.sink->taken.back()).reason, 2);
}

TEST(DesktopSessionDeathTest, RefusedRevocationAborts) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  DesktopSession& session = f.engine->open(*f.owner, host(1), 1);
  session.transport()->queue->on_video_record(DesktopRecord{6, {0, 0, 0, 9, 1}}, 1);
  f.sink->refuse_fences = true;
  // The statement runs in a child process, so the abort leaves this process's owner undrained. The
  // sink accepts fences again before the fixture is destroyed.
  EXPECT_DEATH(f.owner->drain_host_revocations(), "priority revocation cannot be backpressured");
  f.sink->refuse_fences = false;
}

// Adds the conditions one at a time: streaming state, start record, matching token, no pending
// revocation. The inner scopes release the transport lock before the next query.
TEST(DesktopSession, VideoSourceOnlyForAnOpenStartedAcknowledgedStream) {
  OwnerFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(1)));
  DesktopSession& session = f.engine->open(*f.owner, host(1), 1);
  const SpawnedTransport& transport = *session.transport();
  auto source = [&] { return f.owner->session_video_source(host(1), session.token(), 1).has_value(); };
  EXPECT_FALSE(source()) << "not open yet";
  {
    TransportLock lock(*transport.handle);
    lock->state = TransportState::Streaming;
  }
  EXPECT_FALSE(source()) << "no start record yet";
  {
    TransportLock lock(*transport.handle);
    lock->started = true;
  }
  EXPECT_TRUE(source());
  // A freshly made token is a different object, so it is refused though host and number match.
  EXPECT_FALSE(f.owner->session_video_source(host(1), std::make_shared<const SessionToken>(), 1));
  transport.queue->on_video_record(DesktopRecord{6, {0, 0, 0, 9, 1}}, 1);
  f.owner->drain_host_revocations();
  EXPECT_FALSE(source()) << "a revocation is pending";
}

TEST(ViewerCloser, ShutdownChecksOrderAndLeftovers) {
  {
    OwnerFixture f;
    ASSERT_TRUE(f.owner->attach_host(host(1)));
    f.engine->open(*f.owner, host(1), 1);
    auto early = shutdown_viewer_owner(f.owner->closer());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), "viewer owner has not shut down");
    f.owner->begin_owner_shutdown();
    auto active = shutdown_viewer_owner(f.owner->closer());
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().text(), "viewer sessions remain active");
  }
  OwnerFixture f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.owner->attach_host(host(i)));
    f.engine->open(*f.owner, host(i), 10 + i);
  }
  for (int i = 0; i < 3; ++i) f.engine->close(*f.owner, host(i));
  f.owner->begin_owner_shutdown();
  // No wait_for_admissions is needed here: shutdown itself lets the queued teardowns finish, in
  // the order the sessions were closed, so 10, 11, 12 and a count of 0 can be checked directly.
  EXPECT_TRUE(shutdown_viewer_owner(f.owner->closer()));
  EXPECT_EQ(f.transports->closed, (std::vector<uint64_t>{10, 11, 12}));
  EXPECT_EQ(f.owner->closer()->admitted(), 0u);
}

TEST(ViewerCloser, ThrowingTeardownIsReportedAfterTheQueueDrains) {
  auto closed = std::make_shared<std::atomic<int>>(0);
  OwnerFixture f({}, [closed](const SpawnedTransport& transport) {
    // Counted before the throw, so the failing transport is included and the total is 2.
    ++*closed;
    if (transport.handle->instance == 1) throw std::runtime_error("teardown failed");
  });
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(f.owner->attach_host(host(i)));
    f.engine->open(*f.owner, host(i), i);
    f.engine->close(*f.owner, host(i));
  }
  f.owner->begin_owner_shutdown();
  auto result = shutdown_viewer_owner(f.owner->closer());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "viewer transport teardown panicked");
  EXPECT_EQ(closed->load(), 2);
  EXPECT_EQ(f.owner->closer()->admitted(), 1u) << "the failed transport stays counted";
}

}  // namespace
}  // namespace corvanta::viewer
