/*
 * Tests the stream's rules alone, with no owner, transport or running clock. The fixture starts a
 * stream through the controller, connect() reports the transport as up, and apply() feeds it
 * daemon records; ScriptPorts writes down what the stream asks for in return. Timers do not fire
 * by themselves: a test looks up the posted event and calls stream_timer_due. The results are read
 * from the HostStream fields and from the lists in the ports.
 */
#include "desktop/session/host_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace corvanta::viewer {
namespace {

using desktop::ConnectPhase;
using desktop::DisplayEntry;
namespace dr = desktop::daemon_record;
namespace ce = desktop::controller_event;

struct Posted {
  uint64_t kind;
  uint64_t data;
  double delay;
  // has_timer searches with std::find, which needs this comparison.
  friend bool operator==(const Posted&, const Posted&) = default;
};

// Scripted surroundings: records what the stream asks for.
class ScriptPorts final : public StreamPorts {
 public:
  double now() override { return clock; }
  void post_event(uint64_t kind, uint64_t data, double delay) override { timers.push_back({kind, data, delay}); }
  void drop_events(uint64_t kind, uint64_t data) override {
    // Kind and data both have to match, so dropping one stream's timer leaves the same kind posted
    // for another generation or token.
    std::erase_if(timers, [&](const Posted& p) { return p.kind == kind && p.data == data; });
  }
  // Does not count as a close, although the owner's ports close the old session here; closed
  // therefore counts only what the stream itself asks for.
  void open_session(uint64_t generation) override { sessions.push_back(generation); }
  void close_session() override { ++closed; }
  std::optional<std::string> open_reply_relay() override { return relay; }
  bool forward_start_record(const StartRecord& record) override {
    // A refused record is not kept, so starts holds only those the transport took.
    if (!transport_open) return false;
    starts.push_back(record);
    return true;
  }
  bool send_viewport(const ViewerViewport& viewport) override {
    if (!viewport_taken) return false;
    viewports.push_back(viewport);
    return true;
  }
  void clear_pending_viewport() override { ++viewport_clears; }
  void select_display(uint32_t) override {}
  bool queue_control_flag(uint8_t value) override {
    // Taken even when transport_open is false; that switch affects start records only.
    control_flags.push_back(value);
    return true;
  }
  desktop::HostStatus host_status() override { return status; }
  bool host_held() override { return held; }
  uint8_t& request_id() override { return request; }
  bool& acknowledged_id() override { return acknowledged; }
  bool audio_flag() override { return audio_output; }

  // The delay is compared exactly, which works because the stream posts the constant delays 40, 2
  // and 12 unchanged.
  bool has_timer(uint64_t kind, uint64_t data, double delay) const {
    return std::find(timers.begin(), timers.end(), Posted{kind, data, delay}) != timers.end();
  }

  // Stands still unless a test moves it, so a stream connected by the fixture has started_at 100.
  double clock = 100;
  std::vector<Posted> timers;
  std::vector<uint64_t> sessions;
  int closed = 0;
  std::optional<std::string> relay;
  bool transport_open = true;
  std::vector<StartRecord> starts;
  std::vector<ViewerViewport> viewports;
  bool viewport_taken = true;
  int viewport_clears = 0;
  std::vector<uint8_t> control_flags;
  // An online, allowed and attached host on a direct link, which is enough for the first
  // reevaluation to start a stream. Tests change single fields to take that away.
  desktop::HostStatus status{.link = desktop::LinkKind::from_word("direct"), .online = true, .allowed = true,
                             .attached = true, .suspended = false, .daemon_support = 2, .state = 3};
  bool held = false;
  uint8_t request = 1;
  bool acknowledged = false;
  bool audio_output = false;
};

// By default one primary display with id 7. The generation is 1, so tests about acknowledgement
// raise it themselves.
dr::StreamDescription description(uint8_t flags, std::vector<DisplayEntry> displays = {{.id = 7, .width = 1920,
                                                                                          .height = 1080,
                                                                                          .primary = true}}) {
  return {.flags = flags, .stream_id = 55, .generation = 1, .displays = std::move(displays)};
}

// A stream the controller started and the transport connected.
struct Fixture {
  HostStream stream;
  ScriptPorts ports;

  // Leaves the stream Starting at generation 1; a test still has to call connect(). Settings
  // changed after this still count, because the start record is built when the description
  // arrives.
  Fixture() {
    stream.settings = ViewerSettings{.audio = false, .show_cursor = false, .quality = Quality::Native};
    route_engine_event(stream, ports, ce::Reevaluate{});
  }
  // Status code 12 reports the transport as connected, which moves the stream from Starting to
  // Running.
  void connect() { apply_stream_event(stream, ports, stream.generation, 12); }
  void apply(const desktop::DaemonRecord& record) { engine_state_apply(stream, ports, stream.generation, record); }
};

TEST(HostStream, ReevaluationStartsAStreamWithItsStartTimeout) {
  Fixture f;
  EXPECT_EQ(f.stream.state, StreamState::Starting);
  EXPECT_EQ(f.stream.generation, 1u);
  EXPECT_EQ(f.ports.sessions, std::vector<uint64_t>{1});
  // The event's data is the generation, so a timeout left over from an earlier stream would not
  // match this one.
  EXPECT_TRUE(f.ports.has_timer(stream_timer::kStartTimeout, 1, 40));
  EXPECT_EQ(f.stream.control_state(), 2);
  f.connect();
  EXPECT_EQ(f.stream.state, StreamState::Running);
  EXPECT_EQ(f.stream.started_at, 100);
  EXPECT_FALSE(f.ports.has_timer(stream_timer::kStartTimeout, 1, 40));
  EXPECT_EQ(f.stream.control_state(), 3);
}

TEST(HostStream, DescriptionBeforeStartSendsTheStartRecord) {
  Fixture f;
  // The surroundings and settings are changed after the stream began but before its description,
  // in time for the start record.
  f.ports.status.link = desktop::LinkKind::from_word("relay");
  f.ports.relay = "relay.example:443";
  f.ports.audio_output = true;
  f.ports.acknowledged = true;
  f.ports.request = 2;
  f.stream.settings = ViewerSettings{.audio = true, .show_cursor = true, .quality = Quality::Native};
  f.stream.audio_start_pending = true;
  f.connect();
  // Accepted, display offered, both input bits and 0x20, which together allow remote control and
  // leave the stream waiting for sound.
  f.apply(description(0x01 | 0x04 | 0x08 | 0x10 | 0x20));
  ASSERT_EQ(f.ports.starts.size(), 1u);
  const StartRecord& start = f.ports.starts[0];
  EXPECT_EQ(start.display_id, 7u);
  EXPECT_EQ(start.stream_id, 55u);
  // A relayed path gets 30 frames and a rate of 8000, half of the 60 and 16000 that a direct path
  // gets for the same display.
  EXPECT_EQ(start.request, (StreamRequest{1920, 1080, 30, 8000}));
  // 0xFB has all bits but 0x04. The plain direct stream in the next test sends 0x81; the bits
  // between come from what is set up here, 0x08 from the acknowledged id.
  EXPECT_EQ(start.flags, 0xFB);
  // The option repeats the ports' request id, set to 2 above.
  EXPECT_EQ(start.option, 2);
  EXPECT_EQ(f.stream.relay_class, RelayClass::Relayed);
  EXPECT_TRUE(f.stream.start_sent);
  // Sending the record uses up the request for sound, so a later start does not ask again unless
  // told to.
  EXPECT_FALSE(f.stream.audio_start_pending);
  EXPECT_EQ(f.stream.display_state, display_state::kReady);
  EXPECT_TRUE(f.stream.remote_control_allowed);
  EXPECT_EQ(f.stream.view_only, 0);
  EXPECT_EQ(f.stream.audio_state, audio_state::kWaiting);
  EXPECT_TRUE(f.ports.has_timer(stream_timer::kAudioWait, 1, 12));
  // No sound within the wait: it is over.
  stream_timer_due(f.stream, f.ports, stream_timer::kAudioWait, f.stream.generation - 1);
  EXPECT_EQ(f.stream.audio_state, audio_state::kWaiting) << "a stale wait changes nothing";
  stream_timer_due(f.stream, f.ports, stream_timer::kAudioWait, f.stream.generation);
  EXPECT_EQ(f.stream.audio_state, audio_state::kEnded);
}

TEST(HostStream, ServiceRelayCapAndDirectRate) {
  // The domain is a build setting; here none is set, so only direct vs relayed shows.
  Fixture f;
  f.connect();
  // 0x05 is accepted and offered, without the input bits 0x08 and 0x10, so the stream runs view
  // only.
  f.apply(description(0x05));
  ASSERT_EQ(f.ports.starts.size(), 1u);
  EXPECT_EQ(f.ports.starts[0].request, (StreamRequest{1920, 1080, 60, 16000}));
  EXPECT_EQ(f.ports.starts[0].flags, 0x81);
  EXPECT_EQ(f.stream.audio_state, audio_state::kOff);
  EXPECT_EQ(f.stream.view_only, 1);  // input bits absent
}

TEST(HostStream, DisplayChoiceKeepsTheSelectedOrTakesTheFirst) {
  // Neither display is marked primary, so nothing but the order and the earlier selection can
  // decide.
  const std::vector<DisplayEntry> none_primary = {{.id = 3, .width = 800, .height = 600},
                                                  {.id = 4, .width = 1024, .height = 768}};
  Fixture first;
  first.connect();
  first.apply(description(0x05, none_primary));
  EXPECT_EQ(first.ports.starts.at(0).display_id, 3u);

  Fixture kept;
  // Selected before the description arrives, since that is when the display is chosen. Without it
  // the first entry, 3, would be taken.
  kept.stream.selected = 4;
  kept.connect();
  kept.apply(description(0x05, none_primary));
  EXPECT_EQ(kept.ports.starts.at(0).display_id, 4u);
  // The requested size follows the chosen display, 1024 and not the 800 of the first.
  EXPECT_EQ(kept.ports.starts.at(0).request.width, 1024u);
}

TEST(HostStream, UnqueuedStartRecordEndsTheStream) {
  Fixture f;
  f.connect();
  // Closed only after connecting, so the stream is running when its start record is refused.
  f.ports.transport_open = false;
  f.apply(description(0x05));
  EXPECT_TRUE(f.stream.idle());
  EXPECT_EQ(f.ports.closed, 1);
}

TEST(HostStream, RefusedSettingsClearTheAcknowledgedIdAndRetryAtOnce) {
  Fixture f;
  f.ports.acknowledged = true;
  f.ports.request = 2;
  f.connect();
  f.apply(description(0x05));
  ASSERT_EQ(f.ports.starts.size(), 1u);
  EXPECT_EQ(f.ports.starts[0].flags & 0x08, 0x08);
  // Reason 13 says the host refused the settings. The stream clears the acknowledged id and puts
  // the request back to 1, so the retry does not ask for the same again.
  f.apply(dr::SessionEnd{.reason = 13});
  EXPECT_TRUE(f.stream.idle());
  EXPECT_FALSE(f.ports.acknowledged);
  EXPECT_EQ(f.ports.request, 1);
  // The controller asks for a retry with no delay; firing it starts a new stream.
  const auto it = std::find_if(f.ports.timers.begin(), f.ports.timers.end(),
                               [](const Posted& p) { return p.kind == stream_timer::kControl; });
  ASSERT_NE(it, f.ports.timers.end());
  EXPECT_EQ(it->delay, 0);
  // Both values are copied into the call before the new stream posts its own timers, which may
  // move the vector's contents; the iterator must not be used after this.
  stream_timer_due(f.stream, f.ports, it->kind, it->data);
  EXPECT_EQ(f.stream.state, StreamState::Starting);
  f.connect();
  f.apply(description(0x05));
  ASSERT_EQ(f.ports.starts.size(), 2u);
  // With the acknowledged id cleared, the second record lacks 0x08 and carries option 1.
  EXPECT_EQ(f.ports.starts[1].flags & 0x08, 0);
  EXPECT_EQ(f.ports.starts[1].option, 1);
}

TEST(HostStream, WithdrawnInputKeepsTheStreamViewOnly) {
  Fixture f;
  f.connect();
  f.apply(description(0x1D));
  ASSERT_TRUE(f.stream.remote_control_allowed);
  // Reason 12 of a SessionEnd takes input away but keeps the stream; it has nothing to do with
  // status code 12, which reports a connection.
  f.apply(dr::SessionEnd{.reason = 12});
  EXPECT_EQ(f.stream.state, StreamState::Running);
  EXPECT_FALSE(f.stream.input_accepted);
  EXPECT_FALSE(f.stream.remote_control_allowed);
  EXPECT_EQ(f.stream.view_only, 1);
  EXPECT_EQ(f.ports.closed, 0);
}

TEST(HostStream, EndWithoutADisplayArmsARetryWhileLive) {
  Fixture f;
  f.connect();
  f.apply(description(0x01));  // host display not offered
  ASSERT_EQ(f.stream.display_state, display_state::kNotOffered);
  // Read before the end, because the retry has to carry the token of the stream that ended.
  const uint64_t token = f.stream.token;
  f.apply(dr::SessionEnd{.reason = 9});
  EXPECT_TRUE(f.stream.idle());
  EXPECT_TRUE(f.stream.retry_armed);
  EXPECT_EQ(f.stream.saved_display_state, display_state::kNotOffered);
  EXPECT_TRUE(f.ports.has_timer(stream_timer::kRetry, token, 2));
  // The phase stays live on purpose, as the retry acts only while its token still matches the
  // phase.
  EXPECT_EQ(f.stream.control_state(), 3);  // the end was not reported
  stream_timer_due(f.stream, f.ports, stream_timer::kRetry, token);
  EXPECT_FALSE(f.stream.retry_armed);
  EXPECT_EQ(f.stream.state, StreamState::Starting);
  EXPECT_EQ(f.stream.generation, 2u);
}

TEST(HostStream, EndsThatNoRetryCuresAreReportedEvenWithoutADisplay) {
  struct Case {
    uint8_t reason;
    bool retried;
  };
  // Reasons 1, 10 and 15 are worth another try while the host shows no display; 3, 8 and 11 go to
  // the controller even then.
  for (const Case c : {Case{1, true}, Case{10, true}, Case{15, true}, Case{3, false}, Case{8, false}, Case{11, false}}) {
    Fixture f;
    f.connect();
    // Offered with an empty list gives kNoDisplay, while a missing 0x04 gives kNotOffered.
    f.apply(description(0x05, {}));  // offered, but no display
    ASSERT_EQ(f.stream.display_state, display_state::kNoDisplay);
    f.apply(dr::SessionEnd{.reason = c.reason});
    EXPECT_EQ(f.stream.retry_armed, c.retried) << int(c.reason);
    EXPECT_EQ(f.stream.control_state() == 3, c.retried) << int(c.reason) << ": the end reaches the controller";
  }
}

TEST(HostStream, AcknowledgementWaitsForANewerDescription) {
  Fixture f;
  f.connect();
  f.apply(description(0x1D));
  // From here the stream waits for a description with a generation above 5, and remote control is
  // off until it comes.
  f.apply(dr::GenerationChange{.generation = 5, .code = 1});
  EXPECT_EQ(f.stream.display_state, display_state::kAwaitingAcknowledgement);
  EXPECT_FALSE(f.stream.remote_control_allowed);
  auto same = description(0x1D);
  // Equal is not enough: 5 may describe the state before the acknowledgement, and only 6 ends the
  // wait.
  same.generation = 5;
  f.apply(same);
  EXPECT_EQ(f.stream.display_state, display_state::kAwaitingAcknowledgement);
  auto newer = description(0x1D);
  newer.generation = 6;
  f.apply(newer);
  EXPECT_EQ(f.stream.display_state, display_state::kReady);
  EXPECT_TRUE(f.stream.remote_control_allowed);
  // The stream went on throughout, so the newer description does not send a second start record.
  EXPECT_EQ(f.ports.starts.size(), 1u);
}

TEST(HostStream, ADirectPathWaitsUntilTheHostHasSettled) {
  // A stream over a relay restarts once the host becomes directly reachable,
  // but not while the host is being asked, held or shows no display.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> settle;
    // Undoes what settle did. Empty for the settled case, where the restart is expected at once.
    std::function<void(Fixture&)> release;
  };
  const Case cases[] = {
      {"settled", [](Fixture&) {}, nullptr},
      {"acknowledgement awaited",
       [](Fixture& f) { f.apply(dr::GenerationChange{.generation = 5, .code = 1}); },
       [](Fixture& f) {
         auto newer = description(0x1D);
         newer.generation = 6;
         f.apply(newer);
       }},
      {"held", [](Fixture& f) { f.ports.held = true; },
       [](Fixture& f) {
         f.ports.held = false;
         reevaluate_host_capabilities(f.stream, f.ports);
       }},
      {"display not offered", [](Fixture& f) { f.apply(description(0x19)); },
       [](Fixture& f) { f.apply(description(0x1D)); }},
      {"no display", [](Fixture& f) { f.apply(description(0x1D, {})); },
       [](Fixture& f) { f.apply(description(0x1D)); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The fixture began on a direct link; the path becomes relayed before the start record, so a
    // later direct link is a change for the better.
    f.ports.status.link = desktop::LinkKind::from_word("relayed");
    f.ports.relay = "relay.example";
    f.connect();
    f.apply(description(0x1D));
    ASSERT_EQ(f.stream.display_state, display_state::kReady) << c.name;
    // The hindrance is in place before the link changes, so the reevaluation meets both together.
    c.settle(f);
    f.ports.status.link = desktop::LinkKind::from_word("lan");
    reevaluate_host_capabilities(f.stream, f.ports);
    if (!c.release) {
      EXPECT_EQ(f.stream.generation, 2u) << c.name << ": restarted for the direct path";
      continue;
    }
    EXPECT_EQ(f.stream.generation, 1u) << c.name;
    // The kept verdict still says relayed, so the move to the direct path is still outstanding
    // when the host settles.
    EXPECT_EQ(f.stream.verdict->link, desktop::LinkKind::from_word("relayed")) << c.name;
    c.release(f);
    EXPECT_EQ(f.stream.generation, 2u) << c.name << ": restarted once settled";
  }
}

TEST(HostStream, AudioStatusCodes) {
  struct Case {
    uint8_t from;
    uint8_t code;
    uint8_t want;
  };
  // Code 14 ends the sound and 15 marks it running, even after it had ended. With sound off
  // neither has an effect, so a stray status cannot switch it on.
  const Case cases[] = {
      {audio_state::kWaiting, 14, audio_state::kEnded},   {audio_state::kRunning, 14, audio_state::kEnded},
      {audio_state::kOff, 14, audio_state::kOff},         {audio_state::kWaiting, 15, audio_state::kRunning},
      {audio_state::kEnded, 15, audio_state::kRunning},   {audio_state::kOff, 15, audio_state::kOff},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.connect();
    // Set by hand, since the fixture's settings have sound off and would not reach the other
    // states.
    f.stream.audio_state = c.from;
    apply_stream_event(f.stream, f.ports, f.stream.generation, c.code);
    EXPECT_EQ(f.stream.audio_state, c.want) << int(c.from) << " + " << int(c.code);
  }
}

TEST(HostStream, StaleGenerationsAndTimeouts) {
  Fixture f;
  // A generation other than the stream's own is ignored in either direction; here it is one ahead.
  apply_stream_event(f.stream, f.ports, f.stream.generation + 1, 12);
  EXPECT_EQ(f.stream.state, StreamState::Starting);
  engine_state_apply(f.stream, f.ports, f.stream.generation + 1, description(0x05));
  EXPECT_FALSE(f.stream.description_received);
  // The start timeout ends the attempt as an unreachable open and schedules a retry.
  stream_timer_due(f.stream, f.ports, stream_timer::kStartTimeout, f.stream.generation);
  EXPECT_TRUE(f.stream.idle());
  EXPECT_EQ(f.stream.control_state(), static_cast<uint8_t>(ConnectPhase::Kind::Reconnecting));
}

TEST(HostStream, TransportEndReportsTheOpenResult) {
  Fixture f;
  // The transport ends before it ever connected, so the result counts as a failed attempt and the
  // controller moves to reconnecting.
  apply_stream_event(f.stream, f.ports, f.stream.generation, 2);
  EXPECT_TRUE(f.stream.idle());
  EXPECT_EQ(f.ports.closed, 1);
  EXPECT_EQ(f.stream.control_state(), static_cast<uint8_t>(ConnectPhase::Kind::Reconnecting));
}

TEST(HostStream, ViewportIsSentOnceTheDescriptionIsAccepted) {
  Fixture f;
  // Offered before there is a connection; it is held until a description with 0x01 arrives.
  f.stream.offered_viewport = ViewerViewport{1280, 720, 100};
  f.connect();
  f.apply(description(0x04));  // not accepted yet
  EXPECT_TRUE(f.ports.viewports.empty());
  EXPECT_EQ(f.ports.viewport_clears, 1);
  f.apply(description(0x05));
  EXPECT_EQ(f.ports.viewports, std::vector<ViewerViewport>{(ViewerViewport{1280, 720, 100})});
  EXPECT_TRUE(f.stream.viewport_sent);
  // A later offer goes out when its timer fires, and only for this stream.
  f.stream.offered_viewport = ViewerViewport{1920, 1080, 200};
  // The event names another generation, so the new offer stays unsent until the matching event
  // below.
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation + 1);
  EXPECT_EQ(f.ports.viewports.size(), 1u);
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation);
  EXPECT_EQ(f.ports.viewports.back(), (ViewerViewport{1920, 1080, 200}));
}

}  // namespace
TEST(HostStream, ViewportEventSendsOnlyWhatTheTransportHasNotTaken) {
  Fixture f;
  f.stream.offered_viewport = ViewerViewport{1280, 720, 100};
  f.connect();
  f.apply(description(0x05));
  ASSERT_EQ(f.ports.viewports.size(), 1u);
  // The same viewport again sends nothing.
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation);
  EXPECT_EQ(f.ports.viewports.size(), 1u);
  // A refused one stays unsent, so the next event tries again.
  f.stream.offered_viewport = ViewerViewport{1920, 1080, 200};
  f.ports.viewport_taken = false;
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation);
  // A refusal leaves the last viewport the transport took on record. If the refused one were
  // stored, the next event would see no difference and skip it.
  EXPECT_EQ(f.stream.sent_viewport, (ViewerViewport{1280, 720, 100}));
  f.ports.viewport_taken = true;
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation);
  ASSERT_EQ(f.ports.viewports.size(), 2u);
  EXPECT_EQ(f.ports.viewports.back(), (ViewerViewport{1920, 1080, 200}));
  EXPECT_EQ(f.stream.sent_viewport, (ViewerViewport{1920, 1080, 200}));
}

// Leaving full screen: a host that was sent a viewport is sent the stream's
// own size (the start record's) again; one that was not hears nothing.
TEST(HostStream, AWithdrawnViewportGivesTheHostBackTheStreamsOwnSize) {
  Fixture f;
  // Differs in size from the 1920x1080 stream, so the size sent on withdrawal cannot be mistaken
  // for the offer.
  f.stream.offered_viewport = ViewerViewport{1280, 1024, 100};
  f.connect();
  f.apply(description(0x05));
  ASSERT_EQ(f.ports.viewports.size(), 1u);
  ASSERT_FALSE(f.ports.starts.empty());
  const StreamRequest own = f.ports.starts.back().request;
  // Taken as a base count, because descriptions may already have cleared the pending viewport.
  const int clears = f.ports.viewport_clears;
  withdraw_host_viewport(f.stream, f.ports);
  EXPECT_FALSE(f.stream.offered_viewport);
  EXPECT_FALSE(f.stream.viewport_sent);
  EXPECT_EQ(f.ports.viewport_clears, clears + 1) << "nothing of the old offer is left to send";
  ASSERT_EQ(f.ports.viewports.size(), 2u);
  // The request's width and height are narrowed to the viewport's 16-bit fields, which 1920 and
  // 1080 fit; the scale goes back to 100.
  EXPECT_EQ(f.ports.viewports.back(), (ViewerViewport{static_cast<uint16_t>(own.width),
                                                      static_cast<uint16_t>(own.height), 100}));
  withdraw_host_viewport(f.stream, f.ports);
  EXPECT_EQ(f.ports.viewports.size(), 2u) << "withdrawn once";
  // Full screen again offers anew.
  f.stream.offered_viewport = ViewerViewport{1280, 1024, 100};
  stream_timer_due(f.stream, f.ports, stream_timer::kViewportOffer, f.stream.generation);
  // The same size as the first offer goes out again, since the host was sent its own size in
  // between.
  EXPECT_EQ(f.ports.viewports.back(), (ViewerViewport{1280, 1024, 100}));
}

TEST(HostStream, RetryOnlyActsForTheWaitingPhase) {
  Fixture f;
  f.connect();
  f.apply(description(0x01));
  const uint64_t token = f.stream.token;
  f.apply(dr::SessionEnd{.reason = 9});
  ASSERT_TRUE(f.stream.retry_armed);
  // A token that no longer matches the phase does nothing and does not re-arm.
  f.ports.timers.clear();
  const size_t sessions = f.ports.sessions.size();
  // The event still disarms the retry, although its token is 100 too high to start anything.
  stream_timer_due(f.stream, f.ports, stream_timer::kRetry, token + 100);
  EXPECT_FALSE(f.stream.retry_armed);
  EXPECT_TRUE(f.ports.timers.empty());
  EXPECT_EQ(f.ports.sessions.size(), sessions);
  // The mesh suspended meanwhile: the retry leaves the phase and waits no more.
  f.ports.status.suspended = true;
  // The right token this time, but a suspended host cannot start, so the reevaluation takes the
  // phase out of live and no further retry is posted.
  stream_timer_due(f.stream, f.ports, stream_timer::kRetry, token);
  EXPECT_TRUE(f.stream.idle());
  EXPECT_NE(f.stream.control_state(), 3);
  EXPECT_FALSE(f.stream.retry_armed);
  EXPECT_FALSE(f.ports.has_timer(stream_timer::kRetry, token, 2));
}

TEST(HostStream, PendingControlFlagGoesOutOnceWithTheFirstDescriptionAllowingIt) {
  Fixture f;
  f.stream.control_flag_pending = true;
  f.stream.control_flag_value = 1;
  f.connect();
  f.apply(description(0x01));  // no bit 6: not allowed yet
  EXPECT_TRUE(f.ports.control_flags.empty());
  // 0x41 is 0x01 accepted plus 0x40, bit 6, which allows the flag.
  f.apply(description(0x41));
  EXPECT_EQ(f.ports.control_flags, std::vector<uint8_t>{1});
  EXPECT_FALSE(f.stream.control_flag_pending);
  f.apply(description(0x41));
  EXPECT_EQ(f.ports.control_flags.size(), 1u);
}

}  // namespace corvanta::viewer
