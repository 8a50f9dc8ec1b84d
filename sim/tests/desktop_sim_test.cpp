// The simulated desktop host, met the way a viewer meets it: raw lines, then
// raw records, with the video checked by GStreamer's own decoders.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "desktop_client.hpp"
#include "raw_client.hpp"

using nlohmann::json;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kBaseFlags = 0x81;       // bits 0 and 7, always set
constexpr std::uint8_t kH265Allowed = 0x08;
constexpr std::uint8_t kAudioFlags = 0x10 | 0x40;  // sound wanted, audio output available

class DesktopSimTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = make_temp_home(); }
  void TearDown() override { remove_tree(home_); }

  std::string socket() const { return home_ + "/.corvanta/peer/demo/control.sock"; }
  std::string journal() const { return home_ + "/journal"; }

  // Starts the daemon with a desktop section (JSON object text) and learns the peers.
  void start(const std::string& desktop = "{}") {
    std::string script = R"({"journal":")" + journal() + R"(","desktop":)" + desktop + "}";
    ::mkdir(journal().c_str(), 0700);
    daemon_ = std::make_unique<SimDaemon>(home_, std::vector<std::string>{"mesh", "start", "--instance=demo"},
                                          std::map<std::string, std::string>{{"CORVANTA_SIM_FAULTS", script}});
    ASSERT_TRUE(daemon_->wait_ready(socket())) << daemon_->output();
    RawClient client;
    hello(client);
    ASSERT_TRUE(client.send_line(R"({"method":"status"})"));
    own_id_ = json::parse(*client.read_line())["peer_id"];
    ASSERT_TRUE(client.send_line(R"({"method":"list_peers"})"));
    json list = json::parse(*client.read_line());
    for (const auto& p : list["peers"]) peers_.push_back(p["peer_id"]);
    ASSERT_EQ(peers_.size(), 4u);
  }

  void hello(RawClient& client) {
    ASSERT_TRUE(client.connect(socket()));
    ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
    ASSERT_TRUE(client.read_line());
  }

  // Sends the open request; the first reply line that is not an info line.
  json open(RawClient& client, const std::string& peer, const std::string& pairing, std::vector<json>* infos = nullptr) {
    hello(client);
    EXPECT_TRUE(client.send_line(json{{"method", "desktop"}, {"pairing", pairing}, {"peer_id", peer}}.dump()));
    return reply(client, infos);
  }
  json open_audio(RawClient& client, const std::string& pairing) {
    hello(client);
    EXPECT_TRUE(client.send_line(json{{"method", "desktop_audio"}, {"pairing", pairing}}.dump()));
    return reply(client);
  }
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
  for (const auto& c : cases) {
    RawClient client;
    json r = open(client, c.peer, "x");
    EXPECT_EQ(r["kind"], "desktop_refused") << c.code;
    EXPECT_EQ(r["code"], c.code);
    EXPECT_TRUE(r["message"].is_string());
    // A refused connection stays a control connection.
    ASSERT_TRUE(client.send_line(R"({"method":"access"})"));
    EXPECT_EQ(json::parse(client.read_line().value_or("{}"))["kind"], "access") << c.code;
  }
  RawClient audio;
  json r = open_audio(audio, "no-such-stream");
  EXPECT_EQ(r["kind"], "desktop_refused");
  EXPECT_EQ(r["code"], "pairing");
}
