// The simulated desktop host, met the way a viewer meets it: raw lines, then
// raw records, with the video checked by GStreamer's own decoders.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "desktop_client.hpp"
#include "tests/support/raw_client.hpp"

using nlohmann::json;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kBaseFlags = 0x81;       // bits 0 and 7, always set
constexpr std::uint8_t kH265Allowed = 0x08;
constexpr std::uint8_t kAudioFlags = 0x10 | 0x40;  // sound wanted, audio output available

// Gives each test a temporary home and helpers for the three steps of a session: start the daemon,
// open a stream by a request line, then exchange records on the same connection. The tests are
// free to start a daemon several times on one home, provided the previous one is stopped first.
class DesktopSimTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = make_temp_home(); }
  void TearDown() override { remove_tree(home_); }

  // Has to agree with the layout in instance_paths for the instance name "demo" that start()
  // passes.
  std::string socket() const { return home_ + "/.corvanta/peer/demo/control.sock"; }
  std::string journal() const { return home_ + "/journal"; }

  // Starts the daemon with a desktop section (JSON object text) and learns the peers.
  void start(const std::string& desktop = "{}") {
    // The pieces are pasted together as text, so `desktop` must be a complete JSON object.
    std::string script = R"({"journal":")" + journal() + R"(","desktop":)" + desktop + "}";
    ::mkdir(journal().c_str(), 0700);
    // The new daemon is constructed before the assignment destroys an old one, so a test that
    // calls start() again resets `daemon_` first; otherwise two would run on the same home.
    daemon_ = std::make_unique<SimDaemon>(home_, std::vector<std::string>{"mesh", "start", "--instance=demo"},
                                          std::map<std::string, std::string>{{"CORVANTA_SIM_FAULTS", script}});
    ASSERT_TRUE(daemon_->wait_ready(socket())) << daemon_->output();
    RawClient client;
    hello(client);
    ASSERT_TRUE(client.send_line(R"({"method":"status"})"));
    // Kept for the test that asks the daemon to open a desktop on itself.
    own_id_ = json::parse(*client.read_line())["peer_id"];
    ASSERT_TRUE(client.send_line(R"({"method":"list_peers"})"));
    json list = json::parse(*client.read_line());
    // Some tests start several daemons, and the ids of the last one must not stay in the list.
    peers_.clear();
    for (const auto& p : list["peers"]) peers_.push_back(p["peer_id"]);
    // The tests index up to peers_[3], so a shorter list has to stop here.
    ASSERT_EQ(peers_.size(), 4u);
  }

  // Reads the hello's reply as well, so the next line on the connection answers the next request.
  // A failed ASSERT leaves this helper but not the test that called it.
  void hello(RawClient& client) {
    ASSERT_TRUE(client.connect(socket()));
    ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
    ASSERT_TRUE(client.read_line());
  }

  // Sends the open request; the first reply line that is not an info line.
  json open(RawClient& client, const std::string& peer, const std::string& pairing, std::vector<json>* infos = nullptr) {
    hello(client);
    // EXPECT is used because ASSERT needs a function returning void.
    EXPECT_TRUE(client.send_line(json{{"method", "desktop"}, {"pairing", pairing}, {"peer_id", peer}}.dump()));
    return reply(client, infos);
  }
  // Sound travels on a connection of its own, and the pairing text is the one thing in the request
  // that ties it to a video stream.
  json open_audio(RawClient& client, const std::string& pairing) {
    hello(client);
    EXPECT_TRUE(client.send_line(json{{"method", "desktop_audio"}, {"pairing", pairing}}.dump()));
    return reply(client);
  }
  // Info lines may precede the real answer and are collected when the caller wants them. If the
  // connection ends first, the result is a null JSON value whose "kind" matches no expected text,
  // so the caller's check fails cleanly.
  json reply(RawClient& client, std::vector<json>* infos = nullptr) {
    while (auto line = client.read_line()) {
      json j = json::parse(*line);
      if (j["kind"] != "info") return j;
      if (infos != nullptr) infos->push_back(j);
    }
    return json{};
  }

  // Opens a stream to the always-online sharing peer and starts it at 320x240.
  void open_streaming(RawClient& client, std::uint8_t flags = kBaseFlags, std::uint8_t option = 1,
                      const std::string& pairing = "p1") {
    // The order is fixed: the "ok" line, then the description record, then the viewer's start
    // record. The description is consumed here, so a caller's next read finds what the start
    // record set off.
    ASSERT_EQ(open(client, peers_[0], pairing)["kind"], "ok");
    ASSERT_EQ(read_record(client)->kind, 1);
    ASSERT_TRUE(client.send(start_record(320, 240, flags, option)));
  }

  std::string home_;
  std::unique_ptr<SimDaemon> daemon_;
  std::string own_id_;
  std::vector<std::string> peers_;  // in simulation order: online sharing, online not sharing, ..., offline
};

}  // namespace

TEST_F(DesktopSimTest, RefusalsFollowTheSimulatedMesh) {
  start();
  struct Case {
    std::string peer;
    const char* code;
  };
  // Peer 1 is online with desktop "off"; peer 3 is offline for the first 15 s of the daemon's life.
  const Case cases[] = {{own_id_, "self"}, {peers_[1], "refused"}, {peers_[3], "unreachable"}, {"nobody", "unreachable"}};
  // A new connection for each case, because the end of the loop goes on to use the refused one.
  for (const auto& c : cases) {
    RawClient client;
    json r = open(client, c.peer, "x");
    EXPECT_EQ(r["kind"], "desktop_refused") << c.code;
    EXPECT_EQ(r["code"], c.code);
    EXPECT_TRUE(r["message"].is_string());
    // A refused connection stays a control connection.
    ASSERT_TRUE(client.send_line(R"({"method":"access"})"));
    // The fallback "{}" turns a closed connection into a failed comparison instead of a read from
    // an empty optional.
    EXPECT_EQ(json::parse(client.read_line().value_or("{}"))["kind"], "access") << c.code;
  }
  // No video stream was opened under this pairing, so the refusal carries the code "pairing".
  RawClient audio;
  json r = open_audio(audio, "no-such-stream");
  EXPECT_EQ(r["kind"], "desktop_refused");
  EXPECT_EQ(r["code"], "pairing");
}

namespace {

// One format record together with the frames that followed it, as decoded_size takes them.
struct Stream {
  VideoFormat format;
  std::vector<VideoFrame> frames;
};

// The format and the next `count` frames.
Stream read_stream(RawClient& client, std::size_t count) {
  Stream s;
  // Skips whatever precedes the format, including frames of an earlier size still on their way.
  // That lets the same call serve both the start of a stream and a change in the middle.
  auto format = read_until(client, 2);
  // Returns an empty stream on failure, so callers check the frame count before they index.
  if (!format) return s;
  s.format = parse_format(format->payload).value_or(VideoFormat{});
  while (s.frames.size() < count) {
    auto record = read_record(client);
    // A record of another kind ends the collection and is itself used up, leaving the caller with
    // fewer frames than it asked for.
    if (!record || record->kind != 3) break;
    // A frame that does not parse is dropped without counting, and the loop reads on for a
    // replacement.
    if (auto f = parse_frame(record->payload)) s.frames.push_back(*f);
  }
  return s;
}

}  // namespace

// Follows one stream from the description through the first frames to a resize, checking the bytes
// at each stage and then that a real decoder agrees about the size.
TEST_F(DesktopSimTest, H264StreamDecodesAtTheRequestedSize) {
  start();
  RawClient client;
  ASSERT_EQ(open(client, peers_[0], "p1")["kind"], "ok");
  auto description = read_record(client);
  ASSERT_TRUE(description);
  ASSERT_EQ(description->kind, 1);
  const std::string& d = description->payload;
  EXPECT_EQ(u16_at(d, 0), 2u);
  EXPECT_EQ(static_cast<unsigned char>(d[2]), 0x3D);
  EXPECT_EQ(d[11], 1) << "one display";
  EXPECT_EQ(u32_at(d, 16), 1920u);
  EXPECT_EQ(u32_at(d, 20), 1080u);
  EXPECT_EQ(d[28], 1) << "primary";
  // Byte 29 holds the length of the display's name, which starts at byte 30. A five-letter name
  // would put the extension at 35.
  std::size_t extension = 30 + static_cast<unsigned char>(d[29]);
  ASSERT_EQ(d.size(), extension + 9);
  EXPECT_EQ(d[extension], 1) << "tag 1";
  EXPECT_EQ(d.back(), 0x0F) << "every gesture bit";

  ASSERT_TRUE(client.send(start_record(320, 240, kBaseFlags, 1)));
  // At the default 30 frames a second, twelve frames span 0.4 seconds, well inside the two seconds
  // in which no second key frame is expected.
  Stream s = read_stream(client, 12);
  EXPECT_EQ(s.format.codec, 1);
  EXPECT_EQ(s.format.width, 320u);
  EXPECT_EQ(s.format.height, 240u);
  EXPECT_TRUE(s.format.vps.empty());
  // With a start code in front, the first byte would be 0 and the type would read as 0, not 7.
  EXPECT_EQ(static_cast<unsigned char>(s.format.sps[0]) & 0x1F, 7) << "SPS without a start code";
  EXPECT_EQ(static_cast<unsigned char>(s.format.pps[0]) & 0x1F, 8);
  ASSERT_EQ(s.frames.size(), 12u);
  EXPECT_TRUE(s.frames[0].key);
  // Starts at 1 because each frame is compared with the one before it. Sequences must be gapless,
  // while timestamps just have to rise.
  for (std::size_t i = 1; i < s.frames.size(); ++i) {
    EXPECT_EQ(s.frames[i].sequence, s.frames[i - 1].sequence + 1);
    EXPECT_GT(s.frames[i].timestamp, s.frames[i - 1].timestamp);
    EXPECT_FALSE(s.frames[i].key) << "no key frames but the first within two seconds";
  }
  // Passing all twelve frames checks their framing too, since one bad unit length makes the result
  // empty.
  EXPECT_EQ(decoded_size(s.format, s.frames), std::optional(std::pair{320, 240}));

  // A new viewport re-encodes at its size, in pixels, with a new format and a key frame.
  ASSERT_TRUE(client.send(frame(29, be16(200) + be16(100) + be16(200))));
  // Frames of the old size may still arrive first; read_stream passes over them to the new format.
  Stream resized = read_stream(client, 3);
  // The third number of the request acts as a percentage: 200 by 100 at 200 gives 400 by 200.
  EXPECT_EQ(resized.format.width, 400u);
  EXPECT_EQ(resized.format.height, 200u);
  ASSERT_FALSE(resized.frames.empty());
  EXPECT_TRUE(resized.frames[0].key);
  // Greater, not one more, because old frames may have been skipped on the way.
  EXPECT_GT(resized.frames[0].sequence, s.frames.back().sequence) << "sequences rise across re-encodes";
  EXPECT_EQ(decoded_size(resized.format, resized.frames), std::optional(std::pair{400, 200}));
}

// H.265 takes agreement from both ends: the host's script prefers it, and the start record carries
// the flag as well as option 2.
TEST_F(DesktopSimTest, H265WhenTheStartRecordAllowsItAndTheHostPrefersIt) {
  start(R"({"codec":"h265"})");
  RawClient client;
  open_streaming(client, kBaseFlags | kH265Allowed, 2);
  Stream s = read_stream(client, 4);
  EXPECT_EQ(s.format.codec, 2);
  EXPECT_FALSE(s.format.vps.empty());
  // The type sits above the lowest bit of the first byte, so a VPS header of 0x40 gives 32.
  EXPECT_EQ((static_cast<unsigned char>(s.format.vps[0]) >> 1) & 0x3F, 32) << "a VPS";
  ASSERT_EQ(s.frames.size(), 4u);
  EXPECT_TRUE(s.frames[0].key);
  EXPECT_EQ(decoded_size(s.format, s.frames), std::optional(std::pair{320, 240}));

  // Without both the flag and option 2, the same host sends H.264.
  RawClient other;
  // The first stream is still open under "p1", so this one takes a pairing of its own. The flag is
  // kept and just the option differs.
  open_streaming(other, kBaseFlags | kH265Allowed, 1, "p2");
  EXPECT_EQ(read_stream(other, 1).format.codec, 1);
}

TEST_F(DesktopSimTest, H265OnlyHostEndsWhenTheViewerCannotTakeIt) {
  start(R"({"codec":"h265_only"})");
  RawClient client;
  open_streaming(client, kBaseFlags, 1);
  // A plain read_record, so the end must be the first record after the start: no format or frame
  // may come before it.
  auto end = read_record(client);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, 7);
  // The explicit length keeps the zero bytes, which would otherwise end the text at once. The
  // first two bytes are the reason, 0x000D or 13.
  EXPECT_EQ(end->payload, std::string("\x00\x0D\x00\x00\x00", 5));
  EXPECT_TRUE(client.closed());
}

// Sends records whose bytes are known and compares the journal line by line, so both the order of
// the records and their exact content are pinned down.
TEST_F(DesktopSimTest, ViewerRecordsAreJournaledInOrderWithTheirBytes) {
  start();
  RawClient client;
  open_streaming(client);
  // Two ids and sixteen filler bytes, 24 in total, the length the journal line must show.
  std::string pointer = be32(1) + be32(1) + std::string(16, '\x3f');
  // Ten bytes: a 32-bit number, a 16-bit one, a single byte, another 16-bit number and a last
  // byte.
  std::string key = be32(7) + be16(0x00) + std::string(1, '\x01') + be16(2) + std::string(1, '\0');
  // Three records go out in one write, so the daemon has to separate them by their length fields;
  // the last has no payload.
  ASSERT_TRUE(client.send(frame(19, pointer) + frame(22, key) + frame(17, "")));
  client.close();
  std::string log;
  // The daemon writes the journal in its own time, so the test polls for the closing line, at most
  // 100 times 50 ms, or about five seconds.
  for (int i = 0; i < 100 && log.find("\nclosed\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    log = read_file(journal() + "/desktop.log");
  }
  std::vector<std::string> lines;
  // Takes complete lines and leaves out a tail without a line feed.
  for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(log.substr(at, nl - at));
  }
  // The opening request, the start record, the three records above and the closing line.
  ASSERT_EQ(lines.size(), 6u) << log;
  EXPECT_EQ(json::parse(lines[0]), (json{{"method", "desktop"}, {"pairing", "p1"}, {"peer_id", peers_[0]}}));
  // A journal line is the kind, the payload length and the payload in hexadecimal. Here 00000140
  // is 320, 000000f0 is 240, 1e is 30 frames a second, 000003e8 is 1000 kbps, and 81 and 01 are
  // the flags and the option.
  EXPECT_EQ(lines[1], "16 23 000000010000000100000140000000f01e000003e88101");
  std::string floats;
  for (int i = 0; i < 16; ++i) floats += "3f";
  EXPECT_EQ(lines[2], "19 24 0000000100000001" + floats);
  EXPECT_EQ(lines[3], "22 10 00000007000001000200");
  // With an empty payload the line ends after the length, with no trailing space.
  EXPECT_EQ(lines[4], "17 0");
  EXPECT_EQ(lines[5], "closed") << "the viewer's end of the connection";
}

// Checks the layout of the sound records and that their timestamps can be compared with those of
// the pictures, which a viewer needs to play both together.
TEST_F(DesktopSimTest, AudioJoinsTheVideoStreamByPairingOnItsClock) {
  start();
  RawClient video;
  open_streaming(video, kBaseFlags | kAudioFlags);
  // Read before the sound is opened, so there is a recent picture timestamp to compare with at the
  // end.
  Stream s = read_stream(video, 2);
  ASSERT_EQ(s.frames.size(), 2u);

  RawClient audio;
  ASSERT_EQ(open_audio(audio, "p1")["kind"], "ok");
  auto format = read_record(audio);
  ASSERT_TRUE(format);
  ASSERT_EQ(format->kind, 8);
  const std::string& f = format->payload;
  // Sixteen bytes of fields, then the 19-byte Opus header whose length is the field at byte 14.
  ASSERT_EQ(f.size(), 16u + 19u);
  EXPECT_EQ(u32_at(f, 0), 1u) << "the description's stream id";
  EXPECT_EQ(f[4], 2) << "Opus";
  EXPECT_EQ(u32_at(f, 5), 48000u);
  EXPECT_EQ(f[9], 2);
  // 960 samples at 48000 a second last 20 ms, which is the step of 20000 µs between packets
  // checked below.
  EXPECT_EQ(u32_at(f, 10), 960u);
  EXPECT_EQ(u16_at(f, 14), 19u);
  EXPECT_EQ(f.substr(16, 8), "OpusHead");

  std::vector<Record> packets;
  while (packets.size() < 10) {
    auto p = read_record(audio);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->kind, 9);
    packets.push_back(*p);
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::string& p = packets[i].payload;
    EXPECT_EQ(u32_at(p, 16), 1u) << "stream id";
    EXPECT_EQ(u32_at(p, 20), 1u) << "generation";
    ASSERT_EQ(p[24], 1) << "one frame";
    // The fixed part ends with the frame count at byte 24 and the frame's length at 25, so the
    // frame starts at 27 and must fill the rest.
    EXPECT_EQ(p.size(), 27u + u16_at(p, 25));
    // The first packet has no predecessor to compare with.
    if (i == 0) continue;
    const std::string& before = packets[i - 1].payload;
    EXPECT_EQ(u64_at(p, 0), u64_at(before, 0) + 1);
    EXPECT_EQ(u64_at(p, 8), u64_at(before, 8) + 20000);
  }
  // Sound and picture share one clock: the first packet is near the frames of the moment.
  std::int64_t gap = static_cast<std::int64_t>(u64_at(packets[0].payload, 8)) -
                     static_cast<std::int64_t>(s.frames.back().timestamp);
  // Either clock reading may be the earlier one, so the gap is computed signed and its absolute
  // value tested. Two seconds leaves room for a slow machine while still catching clocks with
  // unrelated starting points.
  EXPECT_LT(std::llabs(gap), 2'000'000) << "µs between the clocks";
}

TEST_F(DesktopSimTest, AudioStaysSilentWhenTheStartRecordDidNotAskForSound) {
  start();
  RawClient video;
  open_streaming(video, kBaseFlags | 0x10);  // sound wanted, but no output to play it
  // Waits for a picture, so the silence checked below cannot be put down to a stream that has not
  // started.
  ASSERT_TRUE(read_until(video, 3));
  RawClient audio;
  ASSERT_EQ(open_audio(audio, "p1")["kind"], "ok");
  // The connection is accepted but stays quiet. At one packet every 20 ms, half a second would
  // otherwise have brought about 25.
  EXPECT_FALSE(read_record(audio, 500ms));
}

// Each switch of the desktop section once: the script and what a raw viewer meets.
TEST_F(DesktopSimTest, ReplySwitches) {
  struct Case {
    const char* script;
    // Receives the first line that is not an info line, the info lines before it, and the
    // connection for reading what follows.
    std::function<void(const json& reply, const std::vector<json>& infos, RawClient&)> check;
  };
  // These switches act before the viewer sends a start record, so the checks look at the reply
  // line and the description but at no video.
  const Case cases[] = {
      {R"({"relays":["relay-a","relay-b"]})",
       [](const json& r, const std::vector<json>& infos, RawClient&) {
         EXPECT_EQ(r["kind"], "ok");
         // One info line for each relay, in the order of the script and ahead of the "ok".
         ASSERT_EQ(infos.size(), 2u);
         EXPECT_EQ(infos[0]["relay"], "relay-a");
         EXPECT_EQ(infos[1]["relay"], "relay-b");
       }},
      {R"({"reply":"refused","code":"direct_only_remote"})",
       [](const json& r, const std::vector<json>&, RawClient&) { EXPECT_EQ(r["code"], "direct_only_remote"); }},
      {R"({"reply":"refused","code":"Refused"})",
       [](const json& r, const std::vector<json>&, RawClient&) { EXPECT_EQ(r["code"], "Refused"); }},
      {R"({"reply":"refused"})",
       [](const json& r, const std::vector<json>&, RawClient&) {
         EXPECT_EQ(r["kind"], "desktop_refused");
         // Without a code in the script the member is left out of the reply altogether, not sent
         // empty.
         EXPECT_FALSE(r.contains("code"));
       }},
      {R"({"reply":"error","message":"boom"})",
       [](const json& r, const std::vector<json>&, RawClient&) {
         EXPECT_EQ(r["kind"], "error");
         EXPECT_EQ(r["message"], "boom");
       }},
      {R"({"reply":"hello"})",
       [](const json& r, const std::vector<json>&, RawClient&) {
         EXPECT_EQ(r["kind"], "hello");
         EXPECT_EQ(r["protocol_version"], 5);
       }},
      {R"({"description":{"flags":129,"stream_id":7,"input_caps":null,"displays":[{"id":3,"name":"A"}]}})",
       [](const json& r, const std::vector<json>&, RawClient& c) {
         EXPECT_EQ(r["kind"], "ok");
         auto d = read_record(c);
         ASSERT_TRUE(d);
         // Read as unsigned, since 129 would be negative in a signed char.
         EXPECT_EQ(static_cast<unsigned char>(d->payload[2]), 129);
         EXPECT_EQ(u32_at(d->payload, 3), 7u);
         EXPECT_EQ(u32_at(d->payload, 12), 3u);
         // Twelve bytes precede the displays, and a display takes 18 fixed bytes plus its name, so
         // the one letter makes 19 and the total is 39.
         EXPECT_EQ(d->payload.size(), 12u + 19u + 8u) << "one display named A, the reserved bytes, no extension";
       }},
      {R"({"first_record_with_ok":true})",
       [](const json& r, const std::vector<json>&, RawClient& c) {
         EXPECT_EQ(r["kind"], "ok");
         ASSERT_GE(c.pending().size(), 5u) << "the description came in the same write";
         EXPECT_EQ(c.pending()[0], 1);
         // Exactly one record and nothing after it: five header bytes plus the length that the
         // header states.
         EXPECT_EQ(c.pending().size(), 5 + u32_at(c.pending(), 1));
       }},
  };
  for (const auto& c : cases) {
    // Names the script in a failure message, as the checks are shared code and their line alone
    // would not tell the cases apart.
    SCOPED_TRACE(c.script);
    start(c.script);
    RawClient client;
    std::vector<json> infos;
    json r = open(client, peers_[0], "p1", &infos);
    c.check(r, infos, client);
    // Stops this daemon before the next start() uses the same home and socket path.
    daemon_.reset();
  }
}

TEST_F(DesktopSimTest, ActionSwitches) {
  using Check = std::function<void(RawClient&)>;
  // Pairs a list of scripted actions with the records a viewer must then see. "at_frame" counts
  // frames sent: an action at frame 3 takes effect once the third frame is out.
  struct Case {
    const char* actions;
    Check check;
  };
  // open_streaming has consumed the first description, so each check begins with the first format
  // record still unread. Checks that need a later format read past that one first.
  const Case cases[] = {
      {R"([{"at_frame":3,"action":"generation","code":2}])",
       [](RawClient& c) {
         auto change = read_until(c, 6);
         ASSERT_TRUE(change);
         // The change names generation 2, and the description after it takes the next number, 3.
         // The byte at the end is the code from the script.
         EXPECT_EQ(change->payload, be32(2) + std::string(1, '\x02'));
         auto described = read_record(c);
         ASSERT_TRUE(described);
         ASSERT_EQ(described->kind, 1) << "the next generation is described before any format or frame";
         EXPECT_EQ(u32_at(described->payload, 7), 3u);
         Stream s = read_stream(c, 1);
         ASSERT_EQ(s.frames.size(), 1u);
         EXPECT_TRUE(s.frames[0].key) << "the new generation starts with its format and a key frame";
         EXPECT_EQ(s.frames[0].generation, 3u);
       }},
      {R"([{"at_frame":3,"action":"generation","generation":5,"describe":false},
           {"at_frame":5,"action":"description"}])",
       [](RawClient& c) {
         ASSERT_TRUE(read_until(c, 6));
         // Without a description the new generation still begins with a format and a key frame,
         // which is what read_stream waits for.
         Stream refused = read_stream(c, 2);
         ASSERT_EQ(refused.frames.size(), 2u);
         EXPECT_TRUE(refused.frames[0].key);
         EXPECT_EQ(refused.frames[1].generation, 5u) << "frames carry the generation the viewer refuses";
         auto described = read_until(c, 1);
         ASSERT_TRUE(described);
         // The later description counts on from the scripted 5, so it and the frames after it
         // carry 6.
         EXPECT_EQ(u32_at(described->payload, 7), 6u);
         Stream s = read_stream(c, 1);
         ASSERT_EQ(s.frames.size(), 1u);
         EXPECT_EQ(s.frames[0].generation, 6u);
       }},
      {R"([{"at_frame":2,"action":"description","stream_id":9,
            "description":{"displays":[{"id":4,"width":1280,"height":720},{"id":5,"primary":false}]}}])",
       [](RawClient& c) {
         auto d = read_until(c, 1);
         ASSERT_TRUE(d);
         // The stream id is at byte 3 and the generation at byte 7. A description in mid-stream
         // raises the generation from 1 to 2 even though the script does not mention it.
         EXPECT_EQ(u32_at(d->payload, 3), 9u);
         EXPECT_EQ(u32_at(d->payload, 7), 2u) << "generation";
         EXPECT_EQ(d->payload[11], 2) << "displays";
         EXPECT_EQ(u32_at(d->payload, 12), 4u);
         Stream s = read_stream(c, 1);
         ASSERT_EQ(s.frames.size(), 1u);
         EXPECT_EQ(s.frames[0].stream_id, 9u);
       }},
      {R"([{"at_frame":2,"action":"format_size","width":480,"height":272}])",
       [](RawClient& c) {
         // Consumes the original format and two frames, so the next call finds the changed format
         // and not the first one.
         read_stream(c, 2);
         Stream s = read_stream(c, 1);
         EXPECT_EQ(s.format.width, 480u);
         EXPECT_EQ(s.format.height, 272u);
         ASSERT_EQ(s.frames.size(), 1u);
         EXPECT_TRUE(s.frames[0].key);
       }},
      {R"([{"at_ms":300,"action":"end","reason":9,"byte":1,"detail":515}])",
       [](RawClient& c) {
         auto end = read_until(c, 7);
         ASSERT_TRUE(end);
         // A detail of 515 is 0x0203 and makes up the last two bytes, after the 16-bit reason 9
         // and the byte 1.
         EXPECT_EQ(end->payload, std::string("\x00\x09\x01\x02\x03", 5));
         EXPECT_TRUE(c.closed());
       }},
      {R"([{"at_frame":3,"action":"stall","ms":600}])",
       [](RawClient& c) {
         read_stream(c, 3);
         // The clock starts after the third frame has been read, by which time the 600 ms stall
         // may have begun; the limit of 500 ms allows for that.
         auto before = std::chrono::steady_clock::now();
         ASSERT_TRUE(read_until(c, 3));
         EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
         // At 30 frames a second, 600 ms holds back about 18 frames, more than the five read here.
         for (int i = 0; i < 5; ++i) ASSERT_TRUE(read_record(c, 100ms)) << "the held frames come in a burst";
       }},
      {R"([{"at_frame":1,"action":"oversize","kind":3}])",
       [](RawClient& c) {
         read_stream(c, 1);
         // Reads the bare header, since read_record would go on to wait for the payload. The
         // length 0x00400001 is 4194305, one byte more than 4 MiB.
         EXPECT_EQ(c.read_bytes(5), std::string("\x03\x00\x40\x00\x01", 5));
         EXPECT_FALSE(c.read_bytes(1, 300ms)) << "nothing follows the header";
         // The connection must stay open, so the viewer has to judge the record by its header and
         // not by a disconnect.
         EXPECT_FALSE(c.closed(10ms));
       }},
      {R"([{"at_frame":1,"action":"undecodable","kind":1},{"at_frame":1,"action":"undecodable","kind":2},
           {"at_frame":1,"action":"undecodable","kind":3},{"at_frame":1,"action":"undecodable","kind":6},
           {"at_frame":1,"action":"undecodable","kind":7}])",
       [](RawClient& c) {
         read_stream(c, 1);
         std::vector<Record> bad;
         // A missing record becomes an empty one of kind 0, so the checks below fail on its kind.
         for (int i = 0; i < 5; ++i) bad.push_back(read_record(c).value_or(Record{}));
         ASSERT_EQ(bad.size(), 5u);
         EXPECT_EQ(bad[0].kind, 1);
         // Eleven bytes end just before byte 11, where the number of displays belongs.
         EXPECT_EQ(bad[0].payload.size(), 11u);
         EXPECT_EQ(bad[1].kind, 2);
         // Codecs 1 and 2 are the ones the other tests meet; 3 is neither.
         EXPECT_EQ(bad[1].payload[4], 3) << "codec";
         EXPECT_EQ(bad[2].kind, 3);
         // parse_frame accepts 0 and 1 at this byte, so 2 makes the frame unreadable.
         EXPECT_EQ(bad[2].payload[24], 2) << "key flag";
         EXPECT_EQ(bad[3].kind, 6);
         // One byte short of the five that a complete generation change has; the session end below
         // is cut the same way.
         EXPECT_EQ(bad[3].payload.size(), 4u);
         EXPECT_EQ(bad[4].kind, 7);
         EXPECT_EQ(bad[4].payload.size(), 4u);
         auto next = read_record(c);
         ASSERT_TRUE(next);
         EXPECT_EQ(next->kind, 3) << "the stream goes on";
       }},
      {R"([{"at_frame":1,"action":"unknown_kind","kind":0},{"at_frame":1,"action":"unknown_kind","kind":15},
           {"at_frame":1,"action":"unknown_kind","kind":31,"bytes":4096},{"at_frame":1,"action":"unknown_kind","kind":20}])",
       [](RawClient& c) {
         read_stream(c, 1);
         // The records arrive in script order although they share a frame number. Without "bytes"
         // in the script the payload is four bytes long.
         for (auto [kind, size] : {std::pair{0, 4}, {15, 4}, {31, 4096}, {20, 4}}) {
           auto r = read_record(c);
           ASSERT_TRUE(r);
           EXPECT_EQ(r->kind, kind);
           EXPECT_EQ(r->payload.size(), static_cast<std::size_t>(size));
         }
       }},
      {R"([{"at_frame":2,"action":"close"}])",
       [](RawClient& c) {
         Stream s = read_stream(c, 2);
         EXPECT_EQ(s.frames.size(), 2u);
         // An orderly end would show up here as a record of kind 7.
         EXPECT_FALSE(read_record(c)) << "closed without a session end";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    // Wraps the list of actions into the desktop section that start() expects.
    start(std::string(R"({"actions":)") + c.actions + "}");
    RawClient client;
    open_streaming(client);
    c.check(client);
    daemon_.reset();
  }
}

// Uses two daemons in turn: one that refuses the sound connection and one that accepts it and
// hangs up after a few packets.
TEST_F(DesktopSimTest, AudioSwitches) {
  start(R"({"audio":{"reply":"refused","code":"unreachable"}})");
  RawClient video;
  // The video stream is open and asks for sound, so the refusal can come from the script alone and
  // not from an unknown pairing.
  open_streaming(video, kBaseFlags | kAudioFlags);
  RawClient refused;
  json r = open_audio(refused, "p1");
  EXPECT_EQ(r["kind"], "desktop_refused");
  EXPECT_EQ(r["code"], "unreachable");
  daemon_.reset();

  start(R"({"audio":{"close_after_packets":3}})");
  open_streaming(video, kBaseFlags | kAudioFlags);
  RawClient audio;
  ASSERT_EQ(open_audio(audio, "p1")["kind"], "ok");
  EXPECT_EQ(read_record(audio)->kind, 8);
  // The fallback has kind 0, so a packet that does not arrive fails the comparison instead of
  // reading an empty optional.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_record(audio).value_or(Record{}).kind, 9);
  EXPECT_FALSE(read_record(audio)) << "closed after three packets";
}

namespace {

// Splits a file with the same framing that read_record meets on a connection. A record cut off at
// the end is left out, which the callers notice by their count of records.
std::vector<Record> records_in(const std::string& bytes) {
  std::vector<Record> out;
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    std::size_t length = u32_at(bytes, at + 1);
    if (at + 5 + length > bytes.size()) break;
    out.push_back({static_cast<std::uint8_t>(bytes[at]), bytes.substr(at + 5, length)});
    at += 5 + length;
  }
  return out;
}

}  // namespace

// Runs the recording command and reads its output file with the parsers used for live streams, so
// the two formats cannot drift apart unnoticed.
TEST_F(DesktopSimTest, RecordedClipsAreRecordsAsOnTheWire) {
  struct Case {
    std::vector<std::string> options;
    std::uint8_t codec;
  };
  const Case cases[] = {{{"--codec=h264", "--profile=constrained-baseline"}, 1}, {{"--codec=h265"}, 2}};
  for (const auto& c : cases) {
    std::string path = home_ + "/clip.bin";
    std::vector<std::string> args = {"desktop", "record", "--size=320x240", "--fps=25", "--frames=8", "--output=" + path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult run = run_sim(home_, args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto records = records_in(read_file(path));
    // The description, the format and eight frames.
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0].kind, 1);
    ASSERT_EQ(records[1].kind, 2);
    auto format = parse_format(records[1].payload);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codec, c.codec);
    std::vector<VideoFrame> frames;
    // Frames start at index 2, with sequences from 1 and timestamps from 0. The last one, at index
    // 9, has sequence 8 and timestamp 7 * 40000 = 280000.
    for (std::size_t i = 2; i < records.size(); ++i) {
      ASSERT_EQ(records[i].kind, 3);
      frames.push_back(parse_frame(records[i].payload).value_or(VideoFrame{}));
      EXPECT_EQ(frames.back().sequence, i - 1);
      EXPECT_EQ(frames.back().timestamp, (i - 2) * 40000) << "µs at 25 frames a second";
    }
    if (c.codec == 1) {
      // The byte after the unit header is the H.264 profile number, and the one after that holds
      // the constraint flags.
      EXPECT_EQ(static_cast<unsigned char>(format->sps[1]), 66) << "baseline profile";
      EXPECT_TRUE(static_cast<unsigned char>(format->sps[2]) & 0x40) << "constrained";
    }
    EXPECT_EQ(decoded_size(*format, frames), std::optional(std::pair{320, 240}));
  }

  std::string path = home_ + "/sound.bin";
  RunResult run = run_sim(home_, {"desktop", "record", "--audio", "--seconds=1", "--output=" + path});
  ASSERT_EQ(run.status, 0) << run.err;
  auto records = records_in(read_file(path));
  // One second of 20 ms packets makes 50, plus the format record in front.
  ASSERT_EQ(records.size(), 51u);
  EXPECT_EQ(records[0].kind, 8);
  EXPECT_EQ(records[0].payload.substr(16, 8), "OpusHead");
  EXPECT_EQ(records[50].kind, 9);
  EXPECT_EQ(u64_at(records[50].payload, 0), 50u);
  // The fiftieth packet starts after 49 earlier ones, at 980000 µs.
  EXPECT_EQ(u64_at(records[50].payload, 8), 49u * 20000);

  // Each set of options is one the command must refuse, with exit status 2 for a usage error. Two
  // of them pair options that are accepted elsewhere but not together.
  for (auto bad : {std::vector<std::string>{"--size=321x240"}, {"--codec=vp8"}, {"--audio", "--frames=3"},
                   {"--codec=h265", "--profile=constrained-baseline"}, {"--fps=0"}}) {
    // The command words go in front, which moves the first option to index 2, the one named in the
    // failure message.
    bad.insert(bad.begin(), {"desktop", "record"});
    EXPECT_EQ(run_sim(home_, bad).status, 2) << bad[2];
  }
}

TEST_F(DesktopSimTest, ReplyFaultsShapeTheLineThatEndsTheLinePhase) {
  // The daemon is started by hand because start() writes a script with a journal and a desktop
  // section and has no place for "replies".
  std::string script = R"({"replies":[{"method":"desktop","action":"invalid_utf8"}]})";
  daemon_ = std::make_unique<SimDaemon>(home_, std::vector<std::string>{"mesh", "start", "--instance=demo"},
                                        std::map<std::string, std::string>{{"CORVANTA_SIM_FAULTS", script}});
  ASSERT_TRUE(daemon_->wait_ready(socket()));
  RawClient status;
  hello(status);
  ASSERT_TRUE(status.send_line(R"({"method":"list_peers"})"));
  // start() did not run, so `peers_` is empty and the test asks for the first peer itself.
  std::string peer = json::parse(*status.read_line())["peers"][0]["peer_id"];
  RawClient client;
  hello(client);
  ASSERT_TRUE(client.send_line(json{{"method", "desktop"}, {"pairing", "p1"}, {"peer_id", peer}}.dump()));
  auto line = client.read_line();
  ASSERT_TRUE(line);
  // These two bytes never occur in valid UTF-8, so the line is searched as raw bytes and not
  // parsed as JSON.
  EXPECT_NE(line->find("\xff\xfe"), std::string::npos);
  EXPECT_NE(line->find(R"("kind":"ok")"), std::string::npos);
  auto description = read_record(client);
  ASSERT_TRUE(description);
  // Damage to the text line must not shift the records after it: the next byte is still the start
  // of a description.
  EXPECT_EQ(description->kind, 1) << "the stream follows the shaped line";
}
