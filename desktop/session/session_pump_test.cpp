/*
 * Drives the owner's pump against a fake engine, sink, transports and clock, and reads the results
 * from the fakes' logs. Tests open sessions, post records or statuses to the transport queues,
 * pump, and then compare what the engine was told with what the sink took. They cover rotation and
 * budget, parking, status codes, fences, delayed events and the meter text. State that the real
 * engine would set, such as stream_state, is written straight into the host entry.
 */
#include <gtest/gtest.h>

#include "desktop/core/testing/payload.hpp"
#include "desktop/session/testing/daemon_records.hpp"
#include "desktop/session/testing/owner_fakes.hpp"
#include "desktop/session/viewer_owner.hpp"

namespace corvanta::viewer {
namespace {

using desktop::testing::Payload;
using testing::host;
using testing::OwnerFixture;
using testing::post_record;
using testing::post_status;

// Well-formed payloads, so that these records decode and are not turned into a session end.
Bytes video_frame() { return Payload{}.u64(1).u64(2).u32(77).u32(1).u8(1).u32(1).u8(0).bytes; }
Bytes video_format() { return Payload{}.u32(77).u8(1).u32(640).u32(480).u16(0).u16(1).u8(7).u16(1).u8(8).bytes; }

std::vector<std::pair<HostKey, uint8_t>> taken_records(const testing::FakeSink::Log& log) {
  std::vector<std::pair<HostKey, uint8_t>> out;
  for (const auto& event : log.taken) {
    if (auto* record = std::get_if<sink_event::Record>(&event)) {
      // The first payload byte serves as the record's label in the expectations; an empty payload
      // reads as 0.
      out.emplace_back(record->host, record->record.payload.empty() ? 0 : record->record.payload[0]);
    }
  }
  return out;
}

struct PumpFixture : OwnerFixture {
  explicit PumpFixture(OwnerLimits limits = {}) : OwnerFixture(limits) {}
  // The host must be attached before the engine can open a session on it. The returned transport
  // is where the test posts events.
  const SpawnedTransport& open(int n, uint64_t generation = 1) {
    EXPECT_TRUE(owner->attach_host(host(n)));
    return *engine->open(*owner, host(n), generation).transport();
  }
};

TEST(SessionPump, ServesSessionsInRotationWithinItsBudget) {
  // The third limit is the number of events one pump may handle, here 3 of the 12 posted.
  PumpFixture f({8, 8, 3});
  for (int n = 0; n < 3; ++n) {
    const SpawnedTransport& transport = f.open(n);
    for (uint8_t i = 0; i < 4; ++i) post_record(transport, 8, {i});
  }
  EXPECT_EQ(f.owner->pump_session_events(), 3u);
  using Taken = std::vector<std::pair<HostKey, uint8_t>>;
  EXPECT_EQ(taken_records(*f.sink), (Taken{{host(0), 0}, {host(1), 0}, {host(2), 0}}));
  f.sink->taken.clear();

  // Host 2 has nothing more: the next pass starts after it, with host 0.
  while (f.engine->sessions[host(2)]->transport()->queue->wait_session_event({})) {
  }
  EXPECT_EQ(f.owner->pump_session_events(), 3u);
  // The cursor wraps to host 0, then host 1 is served, then empty host 2 is passed over and host 0
  // is served again.
  EXPECT_EQ(taken_records(*f.sink), (Taken{{host(0), 1}, {host(1), 1}, {host(0), 2}}));
  f.sink->taken.clear();
  EXPECT_EQ(f.owner->pump_session_events(), 3u) << "host 1 was not served last, so it comes first";
  // The last pass left the cursor on host 1. Host 2 is skipped again, so the two remaining hosts
  // alternate.
  EXPECT_EQ(taken_records(*f.sink), (Taken{{host(1), 2}, {host(0), 3}, {host(1), 3}}));
  EXPECT_EQ(f.owner->pump_session_events(), 0u);
}

TEST(SessionPump, RefusedRecordIsParkedAndHoldsBackItsSession) {
  PumpFixture f({8, 8, 32});
  const SpawnedTransport& first = f.open(0);
  const SpawnedTransport& second = f.open(1);
  post_record(first, 8, {1});
  post_record(first, 8, {2});
  post_record(second, 8, {9});
  f.sink->refuse_records = true;
  // Both first records are read and refused, so both sessions now hold a parked record. The pump
  // still ends, since a repeated refusal does not count as served.
  f.owner->pump_session_events();
  EXPECT_TRUE(taken_records(*f.sink).empty());
  // Reading the queue here takes record 2 out, so it is posted again below for the second pump.
  ASSERT_TRUE(first.queue->wait_session_event({})) << "the newer record stays in the transport's queue";
  post_record(first, 8, {2});

  f.sink->refuse_records = false;
  f.owner->pump_session_events();
  using Taken = std::vector<std::pair<HostKey, uint8_t>>;
  Taken taken = taken_records(*f.sink);
  Taken first_host;
  for (const auto& item : taken) {
    if (item.first == host(0)) first_host.push_back(item);
  }
  EXPECT_EQ(first_host, (Taken{{host(0), 1}, {host(0), 2}})) << "each session's records stay in order";
  // Records 1 and 2 of the first host and 9 of the second: nothing was lost or delivered twice.
  EXPECT_EQ(taken.size(), 3u);
}

TEST(SessionPump, StatusCodesAboveThirteenReachTheEngineAsAudioEnded) {
  // Pairs of posted and expected codes: 200 is folded to 14, while 12 and the limit 13 pass
  // unchanged.
  for (auto [posted, seen] : {std::pair<uint8_t, uint8_t>{200, 14}, {12, 12}, {13, 13}}) {
    PumpFixture f;
    post_status(f.open(0), posted);
    f.owner->pump_session_events();
    ASSERT_EQ(f.engine->count("status", host(0)), 1u);
    auto status = std::find_if(f.engine->calls.begin(), f.engine->calls.end(),
                               [](const auto& call) { return call.what == "status"; });
    EXPECT_EQ(status->number, seen);
    // The engine has to see phase 2 while it handles the status.
    EXPECT_EQ(f.engine->phase_seen, 2);
    bool delivered = false;
    for (const auto& event : f.sink->taken) {
      // The sink must get the folded code too, not the posted one.
      if (auto* s = std::get_if<sink_event::StreamStatus>(&event)) delivered = s->code == seen;
    }
    EXPECT_TRUE(delivered) << int(posted);
  }
}

TEST(SessionPump, WaitingForADescriptionDropsMediaButAppliesAndFencesTheFormat) {
  PumpFixture f;
  const SpawnedTransport& transport = f.open(0);
  // Set by hand, as the fake session has not been through a stream change.
  f.owner->host_entry(host(0))->stream_state = kStreamAwaitingDescription;
  post_record(transport, 3, video_frame());
  post_record(transport, 8, {1});
  post_record(transport, 9, {2});
  post_record(transport, 2, video_format());
  post_record(transport, 1, {0});  // undecodable description
  f.owner->pump_session_events();

  // The frame and the records of kinds 8 and 9 are dropped, and the undecodable one is never
  // delivered, which leaves the format.
  ASSERT_EQ(taken_records(*f.sink).size(), 1u);
  EXPECT_EQ(std::get<sink_event::Record>(f.sink->taken.back()).record.kind, 2);
  auto fence = std::find_if(f.sink->taken.begin(), f.sink->taken.end(), [](const SinkEvent& event) {
    return std::holds_alternative<sink_event::PriorityFence>(event);
  });
  ASSERT_NE(fence, f.sink->taken.end());
  EXPECT_EQ(std::get<sink_event::PriorityFence>(*fence).reason, 1);
  // The record is the last event taken, so the fence's index must be lower than the last index.
  EXPECT_LT(fence - f.sink->taken.begin(), f.sink->taken.end() - 1 - f.sink->taken.begin())
      << "the fence comes before the record";
  // Four records arrive as decoded, and the fifth reaches the engine as a session end.
  EXPECT_EQ(f.engine->count("record", host(0)), 5u) << "every record is applied to the host";
  auto* end = std::get_if<desktop::daemon_record::SessionEnd>(&*f.engine->calls.back().record);
  ASSERT_NE(end, nullptr) << "an undecodable record ends the session";
  // 6 is the value of the IncompatibleVersions end reason.
  EXPECT_EQ(end->reason, 6);
}

TEST(SessionPump, DescriptionsAreFencedUnlessTheyGrantInputToARunningStream) {
  struct Case {
    uint8_t flags;
    bool display;
    uint8_t stream_state;
    bool fenced;
  };
  // Only the first case has the flag, a display and a running stream together. Each of the others
  // lacks one of these and must be fenced.
  for (const Case& c : {Case{0x04, true, kStreamRunning, false}, Case{0x00, true, kStreamRunning, true},
                        Case{0x04, false, kStreamRunning, true}, Case{0x04, true, 0, true},
                        Case{0x04, true, kStreamAwaitingDescription, true}}) {
    PumpFixture f;
    const SpawnedTransport& transport = f.open(0);
    // Written before the pump, because the fence depends on the state in which the description
    // arrives.
    f.owner->host_entry(host(0))->stream_state = c.stream_state;
    transport.queue->post_session_event(
        session_event::Record{testing::description_record(c.flags, 1, c.display), std::nullopt});
    f.owner->pump_session_events();
    bool fenced = std::any_of(f.sink->taken.begin(), f.sink->taken.end(), [](const SinkEvent& event) {
      return std::holds_alternative<sink_event::PriorityFence>(event);
    });
    EXPECT_EQ(fenced, c.fenced) << int(c.flags) << " " << c.display << " " << int(c.stream_state);
    // Descriptions are delivered in all five cases, even while one is awaited.
    EXPECT_EQ(taken_records(*f.sink).size(), 1u);
  }
}

TEST(SessionPumpDeathTest, RefusedFenceAborts) {
  PumpFixture f;
  post_record(f.open(0), 2, video_format());
  f.sink->refuse_fences = true;
  // The pump aborts in a child process, so in this process the fence was not sent and the record
  // is still queued.
  EXPECT_DEATH(f.owner->pump_session_events(), "a native fence cannot be backpressured");
  f.sink->refuse_fences = false;
}

TEST(SessionPump, DelayedEventsKeepOnePerHostKindAndData) {
  PumpFixture f;
  ASSERT_TRUE(f.owner->attach_host(host(0)));
  f.owner->post_delayed_event(host(0), 2, 1, 0.5);
  f.owner->post_delayed_event(host(0), 3, 1, 0.2);
  // Replaces the first entry, leaving kind 3 due at 0.2 and kind 2 due at 1.0.
  f.owner->post_delayed_event(host(0), 2, 1, 1.0);
  ASSERT_EQ(f.owner->delayed().size(), 2u);
  f.clock.advance(0.6);
  // At 0.6 the replaced entry's old time of 0.5 has passed; a second event here would mean it was
  // still queued.
  EXPECT_EQ(f.owner->pump_session_events(), 1u) << "only kind 3 is due";
  EXPECT_EQ(f.engine->calls.back().number, 3u);
  f.clock.advance(0.5);
  // The clock has now moved 1.1 in all, past the replacement's due time.
  EXPECT_EQ(f.owner->pump_session_events(), 1u);
  EXPECT_EQ(f.engine->count("delayed", host(0)), 2u);
  EXPECT_TRUE(f.owner->delayed().empty());

  f.owner->post_delayed_event(host(0), 1, 4, 1);
  f.owner->post_delayed_event(host(0), 1, 5, 1);
  f.owner->post_delayed_event(host(1), 1, 4, 1);
  // Host, kind and data must all match: the entry with data 5 and the one for host 1 each differ
  // in one field and stay.
  f.owner->drop_matching_entries(host(0), 1, 4);
  ASSERT_EQ(f.owner->delayed().size(), 2u);
  EXPECT_EQ(f.owner->delayed()[0].data, 5u);
  EXPECT_EQ(f.owner->delayed()[1].host, host(1));
}

TEST(SessionPump, MeterReportRebuildsOncePerSecond) {
  PumpFixture f;
  // The unlock source is given when an owner is created, so the fixture's owner is released and a
  // new one is built on the same fakes.
  f.owner = nullptr;
  OwnerServices services;
  services.connect = [](const HostKey&) -> Expected<OwnedFd, desktop::HandshakeError> {
    return std::unexpected(desktop::HandshakeError::io("no daemon"));
  };
  services.clock = f.clock.clock();
  services.engine = f.engine;
  services.sink = std::make_unique<testing::FakeSink>(f.sink);
  services.start_transport = f.transports->starter();
  services.close_transport = f.transports->closer();
  services.meter_unlocked = [] { return true; };
  f.owner = std::move(*ViewerOwner::create(std::move(services), true, true, {}));
  // A default report carries flag 2, which differs from the 0 or 1 given for a known host.
  EXPECT_EQ(f.owner->session_meter_report(host(0)).flag, 2) << "no entry, no report";

  // Generation 4 is also the instance used for counting below; the meter ignores records of an
  // instance it is not bound to.
  f.open(0, 4);
  HostEntry& entry = *f.owner->host_entry(host(0));
  entry.stream_state = kStreamRunning;
  entry.meter_visible = true;
  entry.video_width = 1920;
  entry.video_height = 1080;
  entry.meter_mode = 3;
  // The first report while streaming starts the meter and takes the baseline. Mode 3 gives flag 1.
  MeterReport start = f.owner->session_meter_report(host(0));
  EXPECT_EQ(start.flag, 1);
  f.clock.advance(0.4);
  MeterReport soon = f.owner->session_meter_report(host(0));
  // Only 0.4 s have passed, so the cached text comes back.
  EXPECT_EQ(soon.text, start.text);
  f.clock.advance(0.6);
  // One record of 1,000,000 bytes with its header.
  f.transports->meters.back()->count(4, 1'000'000 - desktop::kRecordHeaderSize, 8);
  // A full second after the start a sample is due: 1,000,000 bytes * 8 / 1.0 s / 1e6 = 8.0.
  MeterReport later = f.owner->session_meter_report(host(0));
  ASSERT_TRUE(later.text);
  EXPECT_NE(later.text->find("1920x1080 · 8.0 Mb/s"), std::string::npos) << *later.text;
  // Hiding the meter removes the text from the report even though the cached text is still there.
  entry.meter_visible = false;
  EXPECT_FALSE(f.owner->session_meter_report(host(0)).text);
}

}  // namespace
}  // namespace corvanta::viewer
