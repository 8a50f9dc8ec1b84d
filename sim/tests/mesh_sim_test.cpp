// End-to-end checks of corvanta-sim: each test starts it in a fresh HOME and
// talks to it with the raw client of this directory.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/raw_client.hpp"

using nlohmann::json;
using namespace sim_test;
using namespace std::chrono_literals;

namespace {

// Runs the simulator as a separate process and checks its command line, the files it writes and
// its line-based JSON protocol against each other. A test usually creates or starts an instance
// under home_, waits for the control socket, shakes hands with hello() and then pairs requests
// with replies through ask(). Commands that end by themselves go through run_sim, and what they
// store in the home is what later commands and daemons must find. The wire tables and
// expect_wire_types add a type check on top of the value checks. Tests that need a second device
// make another temporary home and remove it themselves.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_home();
    // A fatal failure in SetUp makes GoogleTest skip the test body. Without it an empty home_
    // would turn every path here into one under the file system root, such as
    // /.corvanta/peer/demo.
    ASSERT_FALSE(home_.empty());
  }
  void TearDown() override { remove_tree(home_); }

  std::string dir(const std::string& instance = "demo") const { return home_ + "/.corvanta/peer/" + instance; }
  std::string socket(const std::string& instance = "demo") const { return dir(instance) + "/control.sock"; }

  // Connects and completes the handshake.
  void hello(RawClient& client, const std::string& instance = "demo") {
    ASSERT_TRUE(client.connect(socket(instance)));
    ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
    auto line = client.read_line();
    ASSERT_TRUE(line);
    // Whole objects are compared, so an additional key in the hello reply fails as surely as a
    // wrong version, while the order of keys does not matter.
    EXPECT_EQ(json::parse(*line), json::parse(R"({"kind":"hello","protocol_version":5})"));
  }

  // Takes the next line on the connection as the answer, so no unread line may be waiting; during
  // an invite, whose events arrive unasked, the tests use read_line instead. Without a reply it
  // returns a null json, whose "kind" is null and so fails the caller's comparison. A reply that
  // is not JSON makes json::parse throw.
  json ask(RawClient& client, const std::string& request) {
    EXPECT_TRUE(client.send_line(request));
    auto line = client.read_line();
    EXPECT_TRUE(line) << request;
    return line ? json::parse(*line) : json();
  }

  std::string home_;
};

// The result of lstat is ignored on purpose of the zeroed struct: a missing file yields mode 0 and
// fails the comparison with 0600 or 0700. The mask 07777 keeps the setuid, setgid and sticky bits,
// so a stray one of those fails too.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// 32 hex digits for the 16 bytes 0 to 15. The command line takes this form, while the enrollment
// status shows the same id as an array of 16 numbers.
const char* kOpId = "000102030405060708090a0b0c0d0e0f";

// The wire types the application's reader demands of each known key; a reply
// that breaks one would be refused as malformed there.
enum class Wire { Text, Bool, U32, U64, TextList, TextMap, Rows, Any };

// The parser stores integers without a minus sign as unsigned, so -1, 5.0 and "5" all fail the
// number kinds. Empty lists and maps pass, since all_of holds on an empty range.
bool fits(const json& v, Wire w) {
  switch (w) {
    case Wire::Text: return v.is_string();
    case Wire::Bool: return v.is_boolean();
    // The largest value that passes is 4294967295; 4294967296 is still unsigned but no longer fits
    // 32 bits.
    case Wire::U32: return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffULL;
    case Wire::U64: return v.is_number_unsigned();
    case Wire::TextList:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
    case Wire::TextMap:
      // Iterating a JSON object visits its values, so the check is on the values and the keys may
      // be any text.
      return v.is_object() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
    // Looks at the container alone. The entries of peers and members are checked row by row with
    // kPeerRow and kMemberRow.
    case Wire::Rows: return v.is_array() || v.is_object();
    case Wire::Any: return true;
  }
  return false;
}

// Checks types, not presence: a key the table does not know is passed over, and a key missing from
// the object goes unnoticed. Tests that need a key must ask for it themselves.
void expect_wire_types(const json& object, const std::map<std::string, Wire>& table, const std::string& where) {
  ASSERT_TRUE(object.is_object()) << where;
  for (const auto& [key, value] : object.items()) {
    auto it = table.find(key);
    if (it != table.end()) {
      EXPECT_TRUE(fits(value, it->second)) << where << "." << key << " = " << value.dump();
    }
  }
}

// One flat table serves the status, peer_list, members and invite replies, so a key has to keep
// one type in all of them. Wire::Any switches the check off for a key, as for code and
// desktop_host.
const std::map<std::string, Wire> kEnvelope = {
    {"kind", Wire::Text}, {"protocol_version", Wire::U32}, {"message", Wire::Text}, {"relay", Wire::Text},
    {"rendezvous_live", Wire::Bool}, {"peers", Wire::Rows}, {"peer_id", Wire::Text}, {"display_name", Wire::Text},
    {"rendezvous", Wire::Text}, {"rendezvous_endpoints", Wire::TextList}, {"overlay_ip", Wire::Text},
    {"connected", Wire::Bool}, {"uptime_ms", Wire::U64}, {"link_mode", Wire::Text}, {"privileged", Wire::Bool},
    {"tun", Wire::Bool}, {"tun_starting", Wire::Bool}, {"shell", Wire::Bool}, {"files", Wire::Bool},
    {"nfs", Wire::Bool}, {"desktop", Wire::Bool}, {"desktop_control", Wire::Bool}, {"desktop_hosting", Wire::Bool},
    {"desktop_screen_recording", Wire::Bool}, {"desktop_accessibility", Wire::Bool},
    {"desktop_virtual_display", Wire::Text}, {"web_services", Wire::Rows}, {"registration_refusal", Wire::Text},
    {"desktop_viewer", Wire::Bool}, {"preferred_relays", Wire::TextMap}, {"code", Wire::Any}, {"uri", Wire::Text},
    {"expires_secs", Wire::U64}, {"step", Wire::Text}, {"approved", Wire::Bool}, {"reason", Wire::Text},
    {"mesh_id", Wire::Text}, {"mesh_name", Wire::Text}, {"role", Wire::Text}, {"own_role", Wire::Text},
    {"owner", Wire::Text}, {"members", Wire::Rows}, {"removed", Wire::Rows}, {"members_fp", Wire::Text},
    {"synced_with_rendezvous", Wire::Bool}, {"entries", Wire::U64}, {"bytes", Wire::U64},
    {"limit_bytes", Wire::U64}, {"rows", Wire::Rows}, {"reachable", Wire::Bool}, {"login", Wire::Bool},
    {"uploaded", Wire::Bool}, {"warnings", Wire::TextList}, {"rendezvous_move", Wire::Rows},
    {"access", Wire::TextMap}, {"port_access", Wire::Rows}, {"all_ports_access", Wire::Text},
    {"restart_required", Wire::Bool}, {"ok", Wire::Bool}, {"elevated", Wire::Bool}, {"always_admin", Wire::Bool},
    {"desktop_live", Wire::Bool}, {"desktop_host", Wire::Any}, {"tun_error", Wire::Text},
    {"shell_error", Wire::Text}};

// The round trip is limited to 32 bits and the byte counters are not: 5000000000 passes as
// in_bytes but fails as rtt_ms.
const std::map<std::string, Wire> kPeerRow = {
    {"peer_id", Wire::Text}, {"display_name", Wire::Text}, {"overlay_ip", Wire::Text}, {"online", Wire::Bool},
    {"link", Wire::Text}, {"rtt_ms", Wire::U32}, {"in_bytes", Wire::U64}, {"out_bytes", Wire::U64},
    {"device_type", Wire::Text}, {"role", Wire::Text}, {"added_by", Wire::Text}, {"access", Wire::TextMap}};

// Member rows carry the device's name under "name", where peer rows use "display_name". The latter
// is not listed here, so in a member row it would go unchecked.
const std::map<std::string, Wire> kMemberRow = {
    {"peer_id", Wire::Text}, {"name", Wire::Text}, {"role", Wire::Text}, {"added_by", Wire::Text},
    {"added_ms", Wire::U64}, {"online", Wire::Bool}, {"synced", Wire::Bool}, {"granted_by", Wire::TextList},
    {"adders", Wire::TextList}};

}  // namespace

TEST_F(SimTest, StartInFreshHomeServesProtocolFiveWithWellFormedReplies) {
  SimDaemon daemon(home_, {"mesh", "start", "--instance=demo"});
  ASSERT_TRUE(daemon.wait_ready(socket())) << daemon.output();
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(socket()), 0600u);
  EXPECT_EQ(mode_of(home_ + "/.corvanta/config.toml"), 0600u);

  // The refused request has its own connection. The one opened next starts with a hello, which
  // also shows that the refusal did not stop the daemon.
  RawClient early;
  ASSERT_TRUE(early.connect(socket()));
  EXPECT_EQ(ask(early, R"({"method":"status"})")["kind"], "error") << "requests before hello are refused";

  RawClient client;
  hello(client);
  json status = ask(client, R"({"method":"status"})");
  EXPECT_EQ(status["kind"], "status");
  // Indexing a non-const json with a missing key gives null, so an absent key fails here.
  // expect_wire_types further down would let it pass.
  for (const char* key : {"peer_id", "display_name", "rendezvous", "link_mode"}) EXPECT_TRUE(status[key].is_string()) << key;
  for (const char* key : {"connected", "privileged", "tun", "shell", "files", "nfs"}) {
    EXPECT_TRUE(status[key].is_boolean()) << key;
  }
  EXPECT_TRUE(status["uptime_ms"].is_number_unsigned());
  EXPECT_TRUE(status["rendezvous_endpoints"].is_array());
  EXPECT_TRUE(status["web_services"].is_array());
  EXPECT_EQ(status["peer_id"].get<std::string>().size(), 52u);
  EXPECT_EQ(status["role"], "owner");

  json peers = ask(client, R"({"method":"list_peers"})");
  EXPECT_EQ(peers["kind"], "peer_list");
  ASSERT_GE(peers["peers"].size(), 4u);
  for (const auto& p : peers["peers"]) {
    EXPECT_EQ(p["peer_id"].get<std::string>().size(), 52u);
    EXPECT_TRUE(p["online"].is_boolean());
    EXPECT_NE(p["peer_id"], status["peer_id"]) << "the list holds other peers only";
  }

  json members = ask(client, R"({"method":"members"})");
  EXPECT_EQ(members["kind"], "members");
  expect_wire_types(status, kEnvelope, "status");
  expect_wire_types(peers, kEnvelope, "peer_list");
  expect_wire_types(members, kEnvelope, "members");
  for (const auto& p : peers["peers"]) expect_wire_types(p, kPeerRow, "peer");
  for (const auto& m : members["members"]) expect_wire_types(m, kMemberRow, "member");
  EXPECT_EQ(members["mesh_id"], status["mesh_id"]);
  // The member list includes the daemon's own device and the peer list leaves it out, hence the
  // difference of one: four peers go with five members.
  ASSERT_EQ(members["members"].size(), peers["peers"].size() + 1);
  for (const auto& m : members["members"]) {
    EXPECT_TRUE(m["granted_by"].is_array());
    EXPECT_TRUE(m["adders"].is_array());
  }

  json access = ask(client, R"({"method":"set_access","access":{"files":"member","shell":"owner"}})");
  EXPECT_EQ(access["kind"], "access");
  EXPECT_EQ(access["access"]["files"], "member");
  // The level set just before must show in the next status without a restart: shell open to the
  // owner reads as true.
  EXPECT_EQ(ask(client, R"({"method":"status"})")["shell"], true);
  // An unknown level, an unknown method and a line that is not JSON each get an error reply, and
  // the connection survives all three, since the shutdown below uses it again.
  EXPECT_EQ(ask(client, R"({"method":"set_access","access":{"files":"everyone"}})")["kind"], "error");
  EXPECT_EQ(ask(client, R"({"method":"frobnicate"})")["kind"], "error");
  EXPECT_EQ(ask(client, "not json")["kind"], "error");

  EXPECT_EQ(ask(client, R"({"method":"shutdown"})")["kind"], "ok");
  // Waiting for the exit comes first, because the ok reply may arrive while the daemon is still
  // closing and the socket still exists.
  EXPECT_EQ(daemon.wait_exit(), 0);
  EXPECT_FALSE(::access(socket().c_str(), F_OK) == 0) << "the socket is removed on the way out";
}

TEST_F(SimTest, SecondStartOfARunningInstanceReportsBusy) {
  SimDaemon first(home_, {"mesh", "start", "--instance=demo"});
  ASSERT_TRUE(first.wait_ready(socket()));
  // run_sim returns once the second process has ended, and first stays in scope until then, so the
  // instance is in use for the whole attempt.
  RunResult second = run_sim(home_, {"mesh", "start", "--instance=demo"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("peer instance 'demo' is busy"), std::string::npos) << second.err;
}

TEST_F(SimTest, CapabilitiesAndEnrollmentStatusRecords) {
  RunResult caps = run_sim(home_, {"mesh", "capabilities", "-o", "json"});
  ASSERT_EQ(caps.status, 0);
  json c = json::parse(caps.out);
  EXPECT_EQ(c["contract_version"], 1);
  EXPECT_EQ(c["recovery_result_version"], 1);
  EXPECT_EQ(c["enrollment_record_versions"], json::array({1}));
  EXPECT_EQ(c["password_stdin"], true);
  EXPECT_EQ(c["invite_stdin"], true);
  EXPECT_EQ(c["guarded_recovery"], true);

  RunResult none = run_sim(home_, {"mesh", "enrollment", "status", "--instance=home", "-o", "json"});
  ASSERT_EQ(none.status, 0);
  // An instance that was never set up is a normal answer with exit status 0 and state "none", not
  // an error. The exact comparison also rules out leftovers such as an operation id.
  EXPECT_EQ(json::parse(none.out), json::parse(R"({"version":1,"instance":"home","state":"none"})"));
}

TEST_F(SimTest, CreateWritesTheBlockAndFilesThenStartServesThatMesh) {
  // A comment and another instance's block, which create must keep byte for byte. The starts_with
  // check below fails if the config is parsed and written anew or if the new block goes in front.
  std::string unrelated = "# kept\n[[peer]]\nname = \"other\"\nmesh_id = \"x\"\n";
  ASSERT_EQ(::mkdir((home_ + "/.corvanta").c_str(), 0700), 0);
  { std::FILE* f = std::fopen((home_ + "/.corvanta/config.toml").c_str(), "w"); std::fputs(unrelated.c_str(), f); std::fclose(f); }

  // The password "-" means that it is read from standard input, and the newline after s3cret must
  // not become part of it. The quotes in the mesh name have to come out escaped in the TOML, as
  // \"Mesh\".
  RunResult created = run_sim(home_,
                              {"mesh", "create", "--instance=home", "--mesh-name=Family \"Mesh\"", "--name=Den PC",
                               "--rendezvous=corvanta://rv.example:7000", "--rendezvous-password=-",
                               std::string("--operation-id=") + kOpId},
                              "s3cret\n");
  ASSERT_EQ(created.status, 0) << created.err;
  std::string config = read_file(home_ + "/.corvanta/config.toml");
  EXPECT_TRUE(config.starts_with(unrelated)) << config;
  auto block_at = config.find("[[peer]]\nname = \"home\"\n");
  ASSERT_NE(block_at, std::string::npos) << config;
  std::string block = config.substr(block_at);
  auto mesh_id_line = block.find("mesh_id = \"");
  ASSERT_NE(mesh_id_line, std::string::npos);
  // The tail starts after the mesh_id, which the test cannot know beforehand. ends_with fixes the
  // order of the keys, the "off" in each access key and that nothing follows them.
  std::string expected_tail =
      "display_name = \"Den PC\"\n"
      "rendezvous_endpoints = [\"corvanta://rv.example:7000\"]\n"
      "password = \"s3cret\"\n"
      "mesh_name = \"Family \\\"Mesh\\\"\"\n"
      "overlay_cidr = \"10.77.0.0/16\"\n"
      "shell_access = \"off\"\n"
      "desktop_access = \"off\"\n"
      "files_access = \"off\"\n"
      "files_write_access = \"off\"\n"
      "ports_access = \"off\"\n";
  EXPECT_TRUE(block.ends_with(expected_tail)) << block;
  for (const char* file : {"identity.key", "noise_static.key", "members.bin", "state.db"}) {
    EXPECT_EQ(mode_of(dir("home") + "/" + file), 0600u) << file;
  }
  EXPECT_EQ(mode_of(dir("home")), 0700u);

  json status = json::parse(run_sim(home_, {"mesh", "enrollment", "status", "--instance=home", "-o", "json"}).out);
  EXPECT_EQ(status["state"], "completed");
  EXPECT_EQ(status["operation_id"], json::parse("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]"));

  RunResult again = run_sim(home_, {"mesh", "create", "--instance=home", "--mesh-name=Again"});
  EXPECT_EQ(again.status, 1) << "an enrolled instance is not created twice";
  RunResult on_line = run_sim(home_, {"mesh", "create", "--instance=x", "--mesh-name=M", "--rendezvous-password=pw"});
  // Status 2 marks a command line that is refused as such; the attempt above, well formed but on
  // an instance that is already enrolled, ends with 1.
  EXPECT_EQ(on_line.status, 2) << "a password on the command line is refused";

  json params = json::parse(run_sim(home_, {"mesh", "tun-params", "--instance=home"}).out);
  EXPECT_EQ(params["cidr"], "10.77.0.0/16");
  EXPECT_EQ(params["mtu"], 1400);
  EXPECT_TRUE(params["ip"].get<std::string>().starts_with("10.77."));

  SimDaemon daemon(home_, {"mesh", "start", "--instance=home"});
  ASSERT_TRUE(daemon.wait_ready(socket("home"))) << daemon.output();
  RawClient client;
  hello(client, "home");
  json s = ask(client, R"({"method":"status"})");
  EXPECT_EQ(s["display_name"], "Den PC");
  EXPECT_EQ(s["rendezvous"], "corvanta://rv.example:7000");
  // The address was printed by a separate process before the daemon started, so both must get the
  // same one from the stored state.
  EXPECT_EQ(s["overlay_ip"], params["ip"]);
  // The 11 skips the characters of mesh_id = " so that the comparison starts at the id itself.
  EXPECT_EQ(s["mesh_id"].get<std::string>(), block.substr(mesh_id_line + 11, s["mesh_id"].get<std::string>().size()));
  EXPECT_EQ(ask(client, R"({"method":"members"})")["mesh_name"], "Family \"Mesh\"");
}

// The fault script plays the other device: it scans 50 ms after the invite, and 50 ms is also its
// delay for joining. On the inviting connection the lines come in a fixed order: invite_ready,
// scanned, approval_requested, then after the decision decided, joined and role.
TEST_F(SimTest, InviteWithApprovalThenJoinWithTheLinkElsewhere) {
  std::map<std::string, std::string> env = {
      {"CORVANTA_SIM_FAULTS", R"({"invite":{"scan_after_ms":50,"join_after_ms":50,"device_name":"Tablet"}})"}};
  SimDaemon daemon(home_, {"mesh", "start", "--instance=demo"}, env);
  ASSERT_TRUE(daemon.wait_ready(socket())) << daemon.output();
  RawClient client;
  hello(client);
  json ready = ask(client, R"({"method":"invite","require_approval":true,"ttl_secs":120})");
  ASSERT_EQ(ready["kind"], "invite_ready");
  EXPECT_EQ(ready["expires_secs"], 120);
  std::string uri = ready["uri"];
  EXPECT_TRUE(uri.starts_with("corvanta://"));
  EXPECT_EQ(json::parse(*client.read_line())["step"], "scanned");
  json request = json::parse(*client.read_line());
  EXPECT_EQ(request["step"], "approval_requested");
  EXPECT_EQ(request["display_name"], "Tablet");
  ASSERT_TRUE(client.send_line(R"({"approve":true,"method":"invite_decision"})"));
  json decided = json::parse(*client.read_line());
  EXPECT_EQ(decided["step"], "decided");
  EXPECT_EQ(decided["approved"], true);
  json joined = json::parse(*client.read_line());
  EXPECT_EQ(joined["step"], "joined");
  // The id shown when approval is asked must be the one that joins, or the user would have
  // approved a different device.
  EXPECT_EQ(joined["peer_id"], request["peer_id"]);
  json role = json::parse(*client.read_line());
  EXPECT_EQ(role["step"], "role");
  for (const json* line : {&ready, &request, &decided, &joined, &role}) expect_wire_types(*line, kEnvelope, "invite");

  RawClient other;
  hello(other);
  bool listed = false;
  json members = ask(other, R"({"method":"members"})");
  for (const auto& m : members["members"]) listed |= m["peer_id"] == joined["peer_id"];
  EXPECT_TRUE(listed) << "the joined device is a member";

  std::string joiner = make_temp_home();
  // This link has the right scheme but carries only the n parameter. The refusal comes as a JSON
  // record on standard output besides exit status 1.
  RunResult bad = run_sim(joiner, {"mesh", "join", "--instance=work", "--invite-stdin", "-o", "json"}, "corvanta://x/?n=a");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(json::parse(bad.out)["kind"], "invite_invalid");
  // The joiner has its own home and gets no environment from this test, so the link is all that
  // passes between it and the inviting daemon.
  RunResult good = run_sim(joiner,
                           {"mesh", "join", "--instance=work", "--invite-stdin", "-o", "json", "--name=Laptop",
                            std::string("--operation-id=") + kOpId},
                           uri + "\n");
  EXPECT_EQ(good.status, 0) << good.err;
  std::string config = read_file(joiner + "/.corvanta/config.toml");
  EXPECT_NE(config.find("mesh_name = \"Demo Mesh\""), std::string::npos) << config;
  EXPECT_NE(config.find("display_name = \"Laptop\""), std::string::npos) << config;
  EXPECT_EQ(config.find("password"), std::string::npos);
  remove_tree(joiner);
}

TEST_F(SimTest, TwoSimulatorsMeetInTheRendezvousDirectory) {
  const std::string meeting = make_temp_home();
  // Both sides get the same directory through this variable, so here a real join process takes the
  // place of the scripted device of the previous test.
  const std::map<std::string, std::string> env = {{"CORVANTA_SIM_RENDEZVOUS", meeting}};
  SimDaemon daemon(home_, {"mesh", "start", "--instance=demo"}, env);
  ASSERT_TRUE(daemon.wait_ready(socket())) << daemon.output();
  RawClient client;
  hello(client);
  const json status = ask(client, R"({"method":"status"})");

  // Denied: the joiner learns it and keeps no membership.
  std::string uri = ask(client, R"({"method":"invite","require_approval":true,"ttl_secs":120})")["uri"];
  const std::string denied_home = make_temp_home();
  RunResult denied;
  // The join does not end until the invite is decided, and the decision is sent from this thread,
  // so running both in turn would leave each waiting for the other. The results and uri are shared
  // by reference: they are read or changed here only after the thread has been joined.
  std::thread denied_join([&] {
    denied = run_sim(denied_home, {"mesh", "join", "--instance=work", "--invite-stdin", "-o", "json"}, uri + "\n", env);
  });
  // The first event gets 10 s because the joining process has to start before it can scan.
  EXPECT_EQ(json::parse(*client.read_line(10s))["step"], "scanned");
  EXPECT_EQ(json::parse(*client.read_line())["step"], "approval_requested");
  ASSERT_TRUE(client.send_line(R"({"approve":false,"method":"invite_decision"})"));
  EXPECT_EQ(json::parse(*client.read_line())["approved"], false);
  denied_join.join();
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(json::parse(denied.out)["kind"], "denied");
  // A refused joiner must leave no config behind, so a later attempt starts as if nothing had
  // happened.
  EXPECT_EQ(::access((denied_home + "/.corvanta/config.toml").c_str(), F_OK), -1);
  remove_tree(denied_home);

  // Approved: the joiner becomes the invite's device and a member of this mesh.
  RawClient second;
  hello(second);
  uri = ask(second, R"({"method":"invite","require_approval":true,"ttl_secs":120})")["uri"];
  const std::string joiner = make_temp_home();
  RunResult joined_run;
  std::thread join([&] {
    joined_run = run_sim(joiner, {"mesh", "join", "--instance=work", "--invite-stdin", "-o", "json", "--name=Laptop"},
                         uri + "\n", env);
  });
  EXPECT_EQ(json::parse(*second.read_line(10s))["step"], "scanned");
  const json request = json::parse(*second.read_line());
  // The name comes from the joiner's --name option this time, not from a device_name in a fault
  // script.
  EXPECT_EQ(request["display_name"], "Laptop");
  ASSERT_TRUE(second.send_line(R"({"approve":true,"method":"invite_decision"})"));
  EXPECT_EQ(json::parse(*second.read_line())["approved"], true);
  const json joined = json::parse(*second.read_line());
  EXPECT_EQ(joined["step"], "joined");
  EXPECT_EQ(joined["peer_id"], request["peer_id"]);
  EXPECT_EQ(json::parse(*second.read_line())["step"], "role");
  join.join();
  ASSERT_EQ(joined_run.status, 0) << joined_run.err;
  EXPECT_EQ(json::parse(joined_run.out)["ok"], true);

  const std::string config = read_file(joiner + "/.corvanta/config.toml");
  EXPECT_NE(config.find("mesh_id = \"" + status["mesh_id"].get<std::string>() + "\""), std::string::npos) << config;
  // Started without the shared directory, so the membership it serves has to come from what the
  // join stored in the joiner's home.
  SimDaemon other(joiner, {"mesh", "start", "--instance=work"});
  ASSERT_TRUE(other.wait_ready(joiner + "/.corvanta/peer/work/control.sock")) << other.output();
  RawClient member;
  // The handshake is done by hand because hello() builds its socket path from home_, which is the
  // inviter's.
  ASSERT_TRUE(member.connect(joiner + "/.corvanta/peer/work/control.sock"));
  ASSERT_TRUE(member.send_line(R"({"method":"hello"})"));
  ASSERT_TRUE(member.read_line());
  // The joiner's mesh is the inviter's: the same members, the inviter among them.
  bool inviter_listed = false;
  const json peers = ask(member, R"({"method":"list_peers"})");
  for (const auto& p : peers["peers"]) inviter_listed |= p["peer_id"] == status["peer_id"];
  EXPECT_TRUE(inviter_listed);
  bool listed = false;
  // The first connection, idle since the denied invite, must see the member that was let in
  // through the second one, as the member list belongs to the daemon and not to a connection.
  const json members = ask(client, R"({"method":"members"})");
  for (const auto& m : members["members"]) listed |= m["peer_id"] == request["peer_id"];
  EXPECT_TRUE(listed);
  remove_tree(joiner);
  remove_tree(meeting);
}

TEST_F(SimTest, PendingEnrollmentIsReportedRecoveredAndAbandoned) {
  // The fault cuts the join short at the given stage, so a pending record stays behind, with the
  // action the user is to take next.
  std::string pending_join =
      R"({"commands":{"join":{"pending_stage":"identity_bound","pending_action":"resubmit_original_invite"}}})";
  std::string link = "corvanta://rv.example/?n=Team&h=abc&k=aaaa&t=bbbb&g=cccc";
  std::vector<std::string> join = {"mesh", "join", "--instance=work", "--invite-stdin", "-o", "json",
                                   std::string("--operation-id=") + kOpId};
  RunResult cut = run_sim(home_, join, link, {{"CORVANTA_SIM_FAULTS", pending_join}});
  EXPECT_EQ(cut.status, 1);
  json status = json::parse(run_sim(home_, {"mesh", "enrollment", "status", "--instance=work", "-o", "json"}).out);
  EXPECT_EQ(status["state"], "pending");
  EXPECT_EQ(status["stage"], "identity_bound");
  EXPECT_EQ(status["action"], "resubmit_original_invite");
  EXPECT_EQ(status["record_version"], 1);
  EXPECT_TRUE(status["age_seconds"].is_number_unsigned());
  EXPECT_EQ(status["operation_id"].size(), 16u);

  // The same join without the fault is still turned away: an unfinished enrollment has to be
  // recovered or abandoned first, and the refusal leaves its record in place.
  RunResult blocked = run_sim(home_, join, link);
  EXPECT_EQ(blocked.status, 1);
  json record = json::parse(blocked.out);
  EXPECT_EQ(record["kind"], "pending");
  EXPECT_EQ(record["pending"], "kept");

  // The expected operation id guards the recovery. A wrong one fails and must change nothing,
  // since the right one has to succeed straight after.
  RunResult wrong = run_sim(home_, {"mesh", "enrollment", "recover", "--instance=work",
                                    "--expect-operation-id=ffffffffffffffffffffffffffffffff"});
  EXPECT_EQ(wrong.status, 1);
  RunResult recovered = run_sim(home_, {"mesh", "enrollment", "recover", "--instance=work",
                                        std::string("--expect-operation-id=") + kOpId});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  status = json::parse(run_sim(home_, {"mesh", "enrollment", "status", "--instance=work", "-o", "json"}).out);
  EXPECT_EQ(status["state"], "completed");
  // recover is not given the link, so the name from its n=Team must have been kept by an earlier
  // join.
  EXPECT_NE(read_file(home_ + "/.corvanta/config.toml").find("mesh_name = \"Team\""), std::string::npos);

  std::string pending_create = R"({"commands":{"create":{"pending_stage":"attempt","pending_action":"confirm_abandonment"}}})";
  run_sim(home_, {"mesh", "create", "--instance=lab", "--mesh-name=Lab", std::string("--operation-id=") + kOpId}, "",
          {{"CORVANTA_SIM_FAULTS", pending_create}});
  // Without --yes the command is refused with status 2 and the record stays, so the same call with
  // --yes can still abandon it. Afterwards the status reads "none", just as for an instance that
  // was never set up.
  EXPECT_EQ(run_sim(home_, {"mesh", "enrollment", "abandon", "--instance=lab",
                            std::string("--expect-operation-id=") + kOpId}).status,
            2) << "abandon needs --yes";
  EXPECT_EQ(run_sim(home_, {"mesh", "enrollment", "abandon", "--instance=lab",
                            std::string("--expect-operation-id=") + kOpId, "--yes"}).status,
            0);
  status = json::parse(run_sim(home_, {"mesh", "enrollment", "status", "--instance=lab", "-o", "json"}).out);
  EXPECT_EQ(status["state"], "none");
}

TEST_F(SimTest, MemberAndSettingsRequestsChangeTheMesh) {
  SimDaemon daemon(home_, {"mesh", "start", "--instance=demo"});
  ASSERT_TRUE(daemon.wait_ready(socket())) << daemon.output();
  RawClient c;
  hello(c);
  json members = ask(c, R"({"method":"members"})");
  std::string owner = members["owner"];
  std::string target;
  // Keeps the last plain member found, so the steps below never act on the owner. The target is
  // first made admin and then removed, which shows that an admin can be removed too.
  for (const auto& m : members["members"]) {
    if (m["role"] == "member") target = m["peer_id"];
  }
  ASSERT_FALSE(target.empty());

  EXPECT_EQ(ask(c, json({{"method", "member_role"}, {"peer_id", target}, {"admin", true}}).dump())["kind"], "ok");
  json preview = ask(c, json({{"method", "member_remove_preview"}, {"peer_id", owner}}).dump());
  ASSERT_EQ(preview["kind"], "member_remove_preview");
  // The first row is the device asked about. The rows after it are devices it added, which is why
  // previewing the owner yields more than one.
  EXPECT_EQ(preview["rows"][0]["removable"], false);
  EXPECT_GT(preview["rows"].size(), 1u) << "the owner added the others";
  // The inner braces build an array with one id, as peer_ids is a list.
  EXPECT_EQ(ask(c, json({{"method", "member_remove"}, {"peer_ids", {owner}}}).dump())["kind"], "error");
  EXPECT_EQ(ask(c, json({{"method", "member_remove"}, {"peer_ids", {target}}}).dump())["kind"], "ok");
  json after = ask(c, R"({"method":"members"})");
  EXPECT_EQ(after["members"].size() + 1, members["members"].size());
  ASSERT_EQ(after["removed"].size(), 1u);
  EXPECT_EQ(after["removed"][0]["peer_id"], target);
  EXPECT_NE(after["members_fp"], members["members_fp"]);
  // The same request sent twice is accepted once; the repeat, with equal name and key, is an error
  // and not a silent success.
  EXPECT_EQ(ask(c, R"({"method":"member_add","name":"New Box","pubkey":"cHVia2V5"})")["kind"], "ok");
  EXPECT_EQ(ask(c, R"({"method":"member_add","name":"New Box","pubkey":"cHVia2V5"})")["kind"], "error");

  json peers = ask(c, R"({"method":"list_peers"})");
  std::string forgotten = peers["peers"][0]["peer_id"];
  EXPECT_EQ(ask(c, json({{"method", "forget_peer"}, {"peer_id", forgotten}}).dump())["kind"], "ok");
  json remaining = ask(c, R"({"method":"list_peers"})");
  for (const auto& p : remaining["peers"]) EXPECT_NE(p["peer_id"], forgotten);

  json check = ask(c, R"({"method":"rendezvous_check","password":"","url":"corvanta://rv.example"})");
  EXPECT_EQ(check["reachable"], true);
  EXPECT_EQ(check["login"], false);
  // A URL with another scheme is refused. The valid one after it takes effect at once, as the next
  // status shows.
  EXPECT_EQ(ask(c, R"({"method":"rendezvous_set","password":"p","url":"http://x"})")["kind"], "error");
  EXPECT_EQ(ask(c, R"({"method":"rendezvous_set","password":"p","url":"corvanta://rv2.example"})")["kind"], "ok");
  EXPECT_EQ(ask(c, R"({"method":"status"})")["rendezvous"], "corvanta://rv2.example");
  EXPECT_EQ(ask(c, R"({"method":"desktop","pairing":"x","peer_id":"p"})")["kind"], "desktop_refused");
  // This connection has no open invite, so there is nothing to decide and the reply is an error.
  EXPECT_EQ(ask(c, R"({"approve":true,"method":"invite_decision"})")["kind"], "error");
  // require_approval has to be a JSON boolean; the text "yes" is refused and not taken as true.
  EXPECT_EQ(ask(c, R"({"method":"invite","require_approval":"yes","ttl_secs":120})")["kind"], "error");

  RawClient inviter;
  hello(inviter);
  // This is 2^64 - 1, the largest 64-bit value. It must come back exactly: passed through a double
  // it would turn into 18446744073709551616. The invite has its own connection, so its events
  // cannot mix with the replies read through c.
  json ready = ask(inviter, R"({"method":"invite","require_approval":false,"ttl_secs":18446744073709551615})");
  EXPECT_EQ(ready["expires_secs"], 18446744073709551615ULL) << "an endless link is shown as asked";
  // Closes the connection while its invite is still open, which must end neither the daemon nor
  // the other connection.
  inviter.close();
  EXPECT_EQ(ask(c, R"({"method":"status"})")["kind"], "status") << "the daemon lives on";
}

TEST_F(SimTest, TunBlockWithoutLeaseReportsTheTunError) {
  ASSERT_EQ(run_sim(home_, {"mesh", "create", "--instance=demo", "--mesh-name=M"}).status, 0);
  std::string config_path = home_ + "/.corvanta/config.toml";
  std::string config = read_file(config_path);
  // create writes no enable_tun key, so the test puts one into the single block, in front of
  // shell_access. Were that key missing, find would return npos and replace would throw.
  config.replace(config.find("shell_access"), 0, "enable_tun = true\n");
  { std::FILE* f = std::fopen(config_path.c_str(), "w"); std::fputs(config.c_str(), f); std::fclose(f); }
  SimDaemon daemon(home_, {"mesh", "start", "--instance=demo"});
  ASSERT_TRUE(daemon.wait_ready(socket())) << daemon.output();
  RawClient c;
  hello(c);
  json status = ask(c, R"({"method":"status"})");
  // The daemon is started without a TUN device. It must serve all the same and report the reason
  // in the status instead of refusing to start.
  EXPECT_EQ(status["tun"], false);
  EXPECT_EQ(status["tun_error"], "no TUN device was handed over");
}

TEST_F(SimTest, LegacyBlockIsRefusedByStartAndRepairedByOwnerReplacement) {
  ASSERT_EQ(::mkdir((home_ + "/.corvanta").c_str(), 0700), 0);
  std::string config_path = home_ + "/.corvanta/config.toml";
  { std::FILE* f = std::fopen(config_path.c_str(), "w"); std::fputs("[[peer]]\nname = \"old\"\nfiles_access = \"admin\"\n", f); std::fclose(f); }
  // The block holds just a name and an access level. start must refuse it with a message that
  // names the cause, and the replacement below turns the same block into a working mesh.
  RunResult start = run_sim(home_, {"mesh", "start", "--instance=old"});
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.err.find("no member list"), std::string::npos) << start.err;

  RunResult replaced = run_sim(home_, {"mesh", "create", "--instance=old", "--replace", "--mesh-name=Renewed", "--new-overlay"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  std::string config = read_file(config_path);
  EXPECT_NE(config.find("mesh_name = \"Renewed\""), std::string::npos) << config;
  EXPECT_NE(config.find("files_access = \"admin\""), std::string::npos) << "sharing levels are kept";
  EXPECT_EQ(config.find("overlay_cidr = \"10.77.0.0/16\""), std::string::npos) << "a new overlay";
  // --replace needs an existing block: for an unknown instance it fails and does not fall back to
  // creating one.
  EXPECT_EQ(run_sim(home_, {"mesh", "create", "--instance=none", "--replace"}).status, 1);
}
