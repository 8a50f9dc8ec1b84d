// A transport end to end: the real connector against a fake daemon on a Unix
// socket in a private directory.

#include "desktop/session/transport.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/testing/log_capture.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/testing/daemon_records.hpp"
#include "desktop/session/testing/fake_daemon.hpp"
#include "desktop/session/transport_input.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::framed;

// Runs whole desktop transports against a scripted daemon and checks both ends: the events the
// session receives and the records the daemon reads. Each test scripts the video and audio
// connections first, because a spawned transport starts connecting at once on its own threads. It
// then takes events from the session queue, in most tests also looks at the log, the meter or the
// transport's state, and closes the transport. Fields of the transport are read under its state
// mutex, since those threads change them.
constexpr const char* kOk = R"({"kind":"ok"})";
constexpr const char* kPairing = "00112233445566778899aabbccddeeff";

// Matches a complete line, not a part of one, so a changed prefix or suffix in a log message fails
// the test.
bool has_line(corvanta::testing::LogCapture& log, const std::string& line) {
  auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Polls about 1000 times at 10 ms, so it gives up after roughly ten seconds. The last call covers
// a condition that came true during the final sleep.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The predicate is checked before the first wait, so a transport that has already ended returns at
// once. False means ten seconds passed without the end.
bool wait_ended(const TransportHandle& transport) {
  std::unique_lock lock(transport->state_mutex);
  return transport->changed.wait_for(lock, 10s, [&] { return transport->fields.state == TransportState::Ended; });
}

// Statuses as their codes, records as their kinds plus 100.
std::vector<int> event_codes(const std::vector<SessionEvent>& events) {
  // The offset keeps the two sorts apart in one list, as the status codes expected here are all
  // below 100: status 12 stays 12, and a record of kind 7 becomes 107.
  std::vector<int> out;
  for (const SessionEvent& event : events) {
    if (auto* status = std::get_if<session_event::Status>(&event)) out.push_back(status->code);
    if (auto* record = std::get_if<session_event::Record>(&event)) out.push_back(100 + record->record.kind);
  }
  return out;
}

// Members are built in the order they are declared and destroyed in reverse. The directory must
// exist before the daemon gets a socket path in it and must outlast the daemon, and the connector
// needs the endpoints.
struct Harness {
  corvanta::testing::LogCapture log;
  corvanta::testing::TempDir dir;
  FakeDaemon daemon{dir / "control.sock"};
  std::shared_ptr<DesktopEndpoints> endpoints = std::make_shared<DesktopEndpoints>();
  std::shared_ptr<DesktopConnector> connector = std::make_shared<DesktopConnector>(endpoints, ::geteuid());
  HostKey host{"mesh", "peer-1"};
  std::shared_ptr<Meter> meter = std::make_shared<Meter>();

  Harness() {
    EndpointProjection projection{false, std::map<std::string, MeshIdentity>{{"mesh", {1, 2}}}};
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and so cannot be
    // used in a constructor.
    EXPECT_TRUE(endpoints->register_endpoint({"mesh", "peer-1", (dir / "control.sock").string()}, projection));
  }
  DesktopConnect connect() {
    // The callable holds its own copies of the connector pointer and the host key, so a transport
    // thread can call it without reaching back into the harness.
    return [connector = connector, host = host] { return connect_desktop_endpoint(*connector, host); };
  }
  SpawnedTransport spawn() { return spawn(connect()); }
  SpawnedTransport spawn(DesktopConnect connect) {
    // The clock always reads 0. The meter is shared with the harness, which lets a test read the
    // totals while the transport is running.
    return spawn_desktop_transport("peer-1", kPairing, 5, std::move(connect), [] { return uint64_t{0}; }, meter);
  }
};

// Every event queued until `count` are there or the queue closed and emptied.
std::vector<SessionEvent> take_events(SessionQueue& queue, size_t count) {
  std::vector<SessionEvent> events;
  while (events.size() < count) {
    // The limit applies to each event, not to the whole collection. An empty result stops early,
    // so callers compare the complete list of codes instead of assuming that `count` events came.
    auto event = queue.wait_session_event(5s);
    if (!event) break;
    events.push_back(std::move(*event));
  }
  return events;
}
// With no count to reach, this returns only when a wait yields nothing. The tests call it once the
// transport has ended or been closed, so that it does not sit waiting on a live stream.
std::vector<SessionEvent> take_all(SessionQueue& queue) { return take_events(queue, SIZE_MAX); }

// Streams opened on a daemon that describes display 1, and the viewer's start
// record read by the daemon: where the tests of what the viewer writes begin.
void spawn_started(Harness& h, SpawnedTransport& spawned) {
  // The last member of a script says whether the daemon ends the stream after its bytes. False
  // keeps both connections open for the test that follows.
  h.daemon.on_video({{kOk}, framed(1, testing::description_record(0x1C, 1).payload), false});
  h.daemon.on_audio({{kOk}, "", false});
  spawned = h.spawn();
  EXPECT_EQ(event_codes(take_events(*spawned.queue, 2)), (std::vector<int>{12, 101}));
  // ASSERT only leaves this function, which is why it returns void, fills in `spawned` by
  // reference and is called inside ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(send_start_record(spawned.handle, 1, 77, 1280, 720, 30, 4000, 0x83, 1));
  auto start = h.daemon.read_viewer_record();
  ASSERT_TRUE(start);
  // Reading the start record here takes it off the stream, so the next record a test reads is one
  // it caused itself.
  ASSERT_EQ(start->first, 16);
}

TEST(DesktopTransport, StreamEndedByTheDaemonBringsTheSubstituteEnd) {
  Harness h;
  // The info reply comes before the ok: it does not settle the open, but its relay name must be
  // kept for open_reply_relay.
  h.daemon.on_video({{R"({"kind":"info","relay":"relay-1"})", kOk}, "", true});
  h.daemon.on_audio({{kOk}, "", false});
  auto [transport, queue] = h.spawn();
  ASSERT_TRUE(wait_ended(transport));
  auto events = take_all(*queue);
  EXPECT_EQ(event_codes(events), (std::vector<int>{12, 107}));
  // The daemon sent no record at all, so this kind 7 payload was made by the transport itself.
  EXPECT_EQ(std::get<session_event::Record>(events[1]).record.payload, (Bytes{0x00, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(has_line(h.log, "desktop: video stream ended (mid_record=false)"));
  EXPECT_EQ(open_reply_relay(transport), "relay-1");
  auto requests = h.daemon.requests();
  // The desktop connection asks first, as the audio thread starts only once the stream is granted,
  // so request 0 is the one that must carry the method and the pairing.
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find(R"("method":"desktop")"), std::string::npos);
  EXPECT_NE(requests[0].find(kPairing), std::string::npos);
  close_transport(transport);
  EXPECT_EQ(transport_state(transport), TransportState::Ended);
}

TEST(DesktopTransport, DaemonEndWithADetailIsLoggedAndNotSubstituted) {
  Harness h;
  // Kind 31 must be passed over without ending the stream, or the end record behind it would never
  // be read.
  h.daemon.on_video({{kOk}, framed(31, {1, 2}) + framed(7, {0x00, 0x02, 0x00, 0x03, 0x04}), true});
  h.daemon.on_audio({{kOk}, "", false});
  auto [transport, queue] = h.spawn();
  ASSERT_TRUE(wait_ended(transport));
  auto events = take_all(*queue);
  ASSERT_EQ(event_codes(events), (std::vector<int>{12, 107}));
  EXPECT_EQ(std::get<session_event::Record>(events[1]).record.payload, (Bytes{0x00, 0x02, 0x00, 0x03, 0x04}));
  EXPECT_TRUE(has_line(h.log, "desktop: skipping record kind=31 newer than this build"));
  // The last two payload bytes, 0x03 and 0x04, are logged as one number with the high byte first.
  EXPECT_TRUE(has_line(h.log, "desktop: daemon ended the session: detail=0x0304"));
  // Each record counts its payload plus five bytes of framing: 2 + 5 = 7 for the skipped record
  // and 5 + 5 = 10 for the end. Skipped records are metered too.
  EXPECT_EQ(h.meter->snapshot(), (MeterTotals{7 + 10, 0}));
  close_transport(transport);
}

TEST(DesktopTransport, ClosingWhileTheReaderWaitsForRoomEndsItWithoutASubstitute) {
  Harness h;
  std::string frames;
  // More frames than the session queue takes while nobody empties it. Each carries its index as
  // its one payload byte.
  for (int i = 0; i < 70; ++i) frames += framed(3, {static_cast<uint8_t>(i)});
  h.daemon.on_video({{kOk}, frames, false});
  h.daemon.on_audio({{kOk}, "", false});
  auto [transport, queue] = h.spawn();
  // A frame is metered before it is queued. A count of 65 therefore means that 64 are queued and
  // the reader holds one more, waiting for room.
  ASSERT_TRUE(wait_until([&] { return h.meter->snapshot().video_frames >= 65; }));
  close_transport(transport);
  EXPECT_EQ(transport_state(transport), TransportState::Ended);
  uint64_t changes = queue->control_state_snapshot().identity.change_count;

  close_transport(transport);
  EXPECT_EQ(queue->control_state_snapshot().identity.change_count, changes);  // no second sink_closed
  auto codes = event_codes(take_all(*queue));
  // The 64 queued frames survive the close and can still be taken. The 65th, which was waiting for
  // room, is dropped, and no kind 7 record is made up for an end the viewer asked for.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 103), 64);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 107), 0);
}

TEST(DesktopTransport, FailedOpenPostsItsOutcomeOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    uint32_t hello_version;
    bool registered;
    int code;
    const char* line;
  };
  // Each row pairs the daemon's behaviour with one status code and one log line. In the last row
  // the reply is ok, yet the open fails because the hello names version 4 where the other rows
  // name 5.
  const Case cases[] = {
      {"unregistered host", {}, 5, false, 11, "desktop: open failed: TransportLost"},
      {"refused", {R"({"kind":"desktop_refused","code":"refused","message":"no"})"}, 5, true, 5,
       "desktop: open failed: Refused"},
      {"pairing", {R"({"kind":"info"})", R"({"kind":"desktop_refused","code":"pairing"})"}, 5, true, 8,
       "desktop: open failed: Pairing"},
      {"unknown code", {R"({"kind":"desktop_refused","code":"later"})"}, 5, true, 9,
       "desktop: open failed: Unrecognized"},
      {"error reply", {R"({"kind":"error","message":"x"})"}, 5, true, 10, "desktop: open failed: DaemonIncompatible"},
      {"old daemon", {kOk}, 4, true, 10, "desktop: open failed: DaemonIncompatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Has to happen before the spawn, as the connector looks the host up when the transport
    // connects.
    if (!c.registered) h.endpoints->remove(h.host);
    h.daemon.on_video({c.replies, "", true, c.hello_version});
    auto [transport, queue] = h.spawn();
    ASSERT_TRUE(wait_ended(transport));
    EXPECT_EQ(event_codes(take_all(*queue)), (std::vector<int>{c.code}));
    EXPECT_TRUE(has_line(h.log, c.line));
    close_transport(transport);
    // An unregistered host never reaches the daemon. In the other rows the single connection shows
    // that no audio connection is tried after a failed desktop open.
    EXPECT_EQ(h.daemon.connections(), c.registered ? 1 : 0);
  }
}

TEST(DesktopTransport, AudioThatNeverRunsLeavesTheDesktopStreamRunning) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "connector failed");
    Harness h;
    h.daemon.on_video({{kOk}, "", false});
    h.daemon.on_audio({{R"({"kind":"desktop_refused","code":"refused"})"}, "", true});
    DesktopConnect connect = h.connect();
    if (!refused) {
      // The counter is shared because the callable is copied, and atomic because the desktop and
      // audio threads each call it. Call 0 is the desktop connection and succeeds; call 1 is the
      // audio connection and fails.
      auto calls = std::make_shared<std::atomic<int>>(0);
      connect = [calls, first = h.connect()]() -> Expected<OwnedFd, HandshakeError> {
        if ((*calls)++ == 0) return first();
        return std::unexpected(HandshakeError::io("no more sockets"));
      };
    }
    auto [transport, queue] = h.spawn(connect);
    EXPECT_EQ(event_codes(take_events(*queue, 2)), (std::vector<int>{12, 14}));
    h.daemon.send_video(framed(3, {9}));
    // A frame sent after the audio status shows that the desktop stream is still being read.
    EXPECT_EQ(event_codes(take_events(*queue, 1)), (std::vector<int>{103}));
    EXPECT_EQ(has_line(h.log, "desktop: audio refused by the daemon"), refused);
    EXPECT_EQ(transport_state(transport), TransportState::Streaming);
    close_transport(transport);
    EXPECT_TRUE(take_all(*queue).empty());
  }
}

TEST(DesktopTransport, AudioRecordsReachTheSessionAndOthersOnTheAudioConnectionDoNot) {
  Harness h;
  h.daemon.on_video({{kOk}, "", false});
  // Kind 3 is sent on the wrong connection and must not become an event, while kind 9 arrives as
  // 109. The end of the audio stream then gives status 14.
  h.daemon.on_audio({{kOk}, framed(3, {1}) + framed(9, {1, 2, 3}), true});
  auto [transport, queue] = h.spawn();
  auto codes = event_codes(take_events(*queue, 3));
  EXPECT_EQ(codes, (std::vector<int>{12, 109, 14}));
  EXPECT_TRUE(has_line(h.log, "desktop: audio stream ended (mid_record=false)"));
  // The dropped record is metered as well: 1 + 5 = 6 bytes, then 3 + 5 = 8.
  EXPECT_EQ(h.meter->snapshot(), (MeterTotals{6 + 8, 1}));
  close_transport(transport);
}

TEST(DesktopTransport, GenerationChangeHoldsInputUntilANewerDescription) {
  Harness h;
  // The change names generation 5, and the description of 5 that follows does not lift the hold.
  // Only the later one, 6, is newer and does.
  h.daemon.on_video({{kOk},
                     framed(1, testing::description_record(0x1C, 4).payload) +
                         framed(6, testing::generation_change_record(5).payload) +
                         framed(1, testing::description_record(0x1C, 5).payload),
                     false});
  h.daemon.on_audio({{kOk}, "", false});
  auto [transport, queue] = h.spawn();
  EXPECT_EQ(event_codes(take_events(*queue, 4)), (std::vector<int>{12, 101, 106, 101}));
  auto held = [&] {
    std::lock_guard lock(transport->state_mutex);
    return std::pair{transport->fields.input_held, transport->fields.hold_generation};
  };
  EXPECT_EQ(held(), (std::pair{true, uint32_t{5}}));
  h.daemon.send_video(framed(1, testing::description_record(0x1C, 6).payload));
  EXPECT_EQ(event_codes(take_events(*queue, 1)), (std::vector<int>{101}));
  // Read straight after the event is taken, so the reader has to lift the hold before it posts the
  // description.
  EXPECT_FALSE(held().first);
  close_transport(transport);
}

// The viewer's thread sends the start of a paste itself and the writer the
// rest: the daemon reads it whole, then the key typed after it.
TEST(DesktopTransport, APasteBegunByTheQueuingThreadArrivesWholeBeforeTheNextKey) {
  Harness h;
  SpawnedTransport spawned;
  ASSERT_NO_FATAL_FAILURE(spawn_started(h, spawned));
  auto& [transport, queue] = spawned;

  const std::string text(20000, 'p');
  ASSERT_TRUE(submit_input_event(transport, desktop::input_event::Text{text}));
  ASSERT_TRUE(submit_input_event(transport, desktop::input_event::Key{1, 0, 4, 0, 1}));
  // Text arrives in kind 23 records, each with two bytes ahead of its text, which are cut off. The
  // loop stops at the first record of another kind and keeps it in `record` for the key check
  // below.
  std::string pasted;
  std::optional<std::pair<uint8_t, std::string>> record;
  while ((record = h.daemon.read_viewer_record()) && record->first == 23) pasted += record->second.substr(2);
  EXPECT_EQ(pasted, text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->first, 22);
  close_transport(transport);
}

TEST(DesktopTransport, WriterSendsWhatIsQueuedAndFailsWhenTheSocketIsShutDown) {
  Harness h;
  SpawnedTransport spawned;
  ASSERT_NO_FATAL_FAILURE(spawn_started(h, spawned));
  auto& [transport, queue] = spawned;
  ASSERT_TRUE(submit_input_event(transport, desktop::input_event::Key{1, 0, 4, 0, 1}));
  ASSERT_TRUE(queue_control_flag(transport, 1));
  // Records must come out in the order they were queued: the key as kind 22, then the control flag
  // as kind 27.
  EXPECT_EQ(h.daemon.read_viewer_record()->first, 22);
  EXPECT_EQ(h.daemon.read_viewer_record()->first, 27);

  // More text than the socket holds: the writer blocks until the close.
  ASSERT_TRUE(submit_input_event(transport, desktop::input_event::Text{std::string(600000, 'x')}));
  // Close only once the writer is inside that write, however slow the machine.
  auto video = [&] {
    // Copying the shared pointer under the lock keeps the descriptor usable for the polling below,
    // even if the transport empties its slot.
    std::lock_guard lock(transport->state_mutex);
    return transport->fields.video_socket;
  }();
  ASSERT_TRUE(video);
  auto unsent = [&] {
    int bytes = 0;
    // SIOCOUTQ gives the bytes still in the socket's send queue. A failed call counts as 0, which
    // never passes for a full socket.
    return ::ioctl(video->fd(), SIOCOUTQ, &bytes) == 0 ? bytes : 0;
  };
  // The text goes out as many small records. Close once the socket is full
  // and the writer is stuck in a write, not between two records.
  auto give_up = std::chrono::steady_clock::now() + 10s;
  int seen = -1;
  for (int steady = 0; steady < 20 && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(5ms);
    int now = unsent();
    // Twenty repeats of the same non-zero count, 5 ms apart, are taken as a stuck writer, about
    // 100 ms in all. Any change, or a count of 0, starts again from zero.
    steady = now > 0 && now == seen ? steady + 1 : 0;
    seen = now;
  }
  ASSERT_GT(seen, 0);
  close_transport(transport);
  // The writer logs this only when a write fails. Had it been between records, it would have seen
  // the closing flag and left without a line.
  EXPECT_TRUE(has_line(h.log, "desktop: writer stream failed"));
}

}  // namespace
}  // namespace corvanta::viewer
