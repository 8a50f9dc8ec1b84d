// Apply and create-shared-folder against the stand-in daemon corvanta-sim:
// the requests the daemon receives, what lands in config.toml and the
// outcome the settings page is given.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/app/lifecycle/overlay_start.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/app/settings/settings_apply.hpp"
#include "core/app/settings/settings_edit.hpp"
#include "core/app/settings/settings_reload.hpp"
#include "core/app/settings/shared_folder.hpp"
#include "core/app/view/projection.hpp"
#include "core/base/process_setup.hpp"
#include "core/config/layout.hpp"
#include "core/rules/mesh_address.hpp"
#include "tests/support/sim_services.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using namespace setting_edit;
using Kind = ApplyOutcome::Kind;

// The arguments of one restart callback that the tests compare; the mesh id and the daemon link
// are dropped.
struct RestartCall {
  OperationToken token;
  bool tun = false;
  std::string fingerprint;
};

// Gives each test its own home directory, journal and transport. A test creates the mesh, starts a
// daemon, builds a model on the same home, edits the draft, applies it, and then compares the
// journal, config.toml, the model and the daemon's own answer.
class SettingsApplySimTest : public ::testing::Test {
 protected:
  SettingsApplySimTest() {
    ignore_sigpipe();
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    if (!program) std::abort();
    sim = program;
    std::filesystem::create_directories(journal);
    // The JSON object stays open here. Whoever starts a daemon appends optional rules, which must
    // begin with a comma, and then the closing brace.
    faults = "{\"journal\":\"" + journal.string() + "\"";
  }
  // The own-daemon test sets this variable in the test process, so it would otherwise carry over
  // into later tests.
  ~SettingsApplySimTest() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  // A mesh with a rendezvous endpoint, as `mesh create` leaves it.
  void create_mesh() {
    // HOME is set for this one command, so the mesh is created in the temporary directory. The
    // single quotes keep a path with spaces in one piece.
    std::string command = "HOME='" + home.path().string() + "' '" + sim +
                          "' mesh create --instance=home --mesh-name=Cabin --rendezvous=corvanta://mesh-a >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Serves the mesh from a daemon this application did not start.
  void start_foreign_daemon(const std::string& rules = "") {
    create_mesh();
    // The fault rules travel in the child's environment, so this process's own variable need not
    // be set.
    daemon = corvanta::testing::ChildProcess({sim, "mesh", "start", "--instance=home"},
                                             {{"HOME", home.path().string()}, {"CORVANTA_SIM_FAULTS", faults + rules + "}"}});
    // The model talks to this socket at once; without the wait its first request could come before
    // the daemon listens.
    auto socket = config::control_socket_path(home.path(), "home");
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }

  AppModel make_model(std::shared_ptr<DaemonLauncher> launcher) {
    ModelContext context;
    context.home = home.path();
    context.cache_root = home / "cache";
    context.user_name = "alice";
    context.password_cache = passwords;
    context.control_transport = transport;
    context.daemon_launcher = std::move(launcher);
    // Shares a pointer with an empty owner: the clock is a process-wide instance and must not be
    // deleted when the context goes away.
    context.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &SystemClock::instance());
    context.exit_preparation = std::make_shared<app::ExitPreparation>();
    return new_app_model(std::move(context));
  }
  std::shared_ptr<DaemonLauncher> real_launcher() { return testing::sim_daemon_launcher(home.path(), sim); }

  // Returns only complete lines: a last line without its newline is left out, so a request still
  // being written is not counted. A missing journal reads as no requests.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::string text = corvanta::testing::read_file(journal / "requests.log").value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
  // The requests received since `from` lines.
  std::vector<std::string> requests_since(size_t from) {
    auto lines = requests();
    // The clamp keeps the start inside the list: asking from 5 when 3 lines exist gives an empty
    // result, not an iterator past the end.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }
  std::string config_text() {
    return corvanta::testing::read_file(config::config_file_path(home.path())).value_or("");
  }
  MeshEntry entry(AppModel& model) {
    // Returns a copy, so call it again after an operation to see the new state. The mesh must
    // already be in the model, because the lookup is dereferenced unchecked.
    return read_state(model, [](const ModelState& state) { return *state.find("home"); });
  }
  // Asks the daemon itself instead of the model. A failed request gives an empty map, on which the
  // callers' at() throws and fails the test. The query is a request too, so tests compare the
  // journal before calling this.
  AccessLevelMap daemon_levels() {
    auto reply = transport->control_request("home", control::request::Access{}, 4s);
    if (!reply || !std::holds_alternative<control::reply::Access>(*reply)) return {};
    return std::get<control::reply::Access>(*reply).access;
  }
  // Only notes the call and restarts nothing, so an empty restarts list proves that Apply asked
  // for no restart.
  RestartOnSaved recorder() {
    return [this](AppModel&, std::string_view, const std::shared_ptr<DaemonLink>&, OperationToken token, bool tun,
                  const std::string& fingerprint) { restarts.push_back({token, tun, fingerprint}); };
  }
  // Records the restart and carries it out with the model's membership check.
  RestartOnSaved restarting() {
    return [this](AppModel& model, std::string_view mesh_id, const std::shared_ptr<DaemonLink>& handle,
                  OperationToken token, bool tun, const std::string& fingerprint) {
      restarts.push_back({token, tun, fingerprint});
      check_membership(model, mesh_id, handle, token, tun, fingerprint);
    };
  }

  // Declared before the journal path and the transport, which are initialised from it. Members are
  // destroyed in reverse order, so the directory also outlives the daemon object.
  corvanta::testing::TempDir home;
  std::filesystem::path journal = home / "journal";
  std::string sim;
  std::string faults;
  corvanta::testing::ChildProcess daemon;
  std::shared_ptr<testing::FakePasswordCache> passwords = std::make_shared<testing::FakePasswordCache>();
  std::shared_ptr<control::ControlTransport> transport = testing::sim_control_transport(home.path());
  std::vector<RestartCall> restarts;
};

// Journal lines are compared as exact text, key order included. Applying to a running daemon opens
// with these three requests, and the tests use that prefix to see how far it got.
const std::string kHello = R"({"method":"hello"})";
const std::string kStatus = R"({"method":"status"})";
const std::string kAccess = R"({"method":"access"})";

TEST_F(SettingsApplySimTest, AccessChangeGoesLiveOnAForeignDaemon) {
  start_foreign_daemon();
  AppModel model = make_model(std::make_shared<testing::RefusingLauncher>());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Desktop, AccessLevel::Member}, "home"));
  // Counted after the setup, so that only requests made by Apply are compared.
  size_t before = requests().size();

  EXPECT_EQ(apply_settings(model, "home", recorder()), ApplyOutcome{Kind::Applied});
  // The change names just the edited service, not the whole access table, and nothing may follow
  // it.
  EXPECT_EQ(requests_since(before),
            (std::vector<std::string>{kHello, kStatus, kAccess,
                                      R"({"access":{"desktop":"member"},"method":"set_access"})"}));
  EXPECT_EQ(daemon_levels().at("desktop"), AccessLevel::Member);
  EXPECT_NE(config_text().find("desktop_access = \"member\""), std::string::npos);
  MeshEntry e = entry(model);
  EXPECT_EQ(e.settings.loaded.desktop_access, AccessLevel::Member);
  EXPECT_FALSE(e.operation.progress);
  EXPECT_FALSE(e.notice);
  EXPECT_TRUE(restarts.empty());
}

// An MTU cannot be changed live, and this daemon is not ours to restart. Apply therefore only
// reads from it, saves the file and tells the user when the change will count.
TEST_F(SettingsApplySimTest, OtherChangesOnAForeignDaemonWaitForItsNextStart) {
  start_foreign_daemon();
  AppModel model = make_model(std::make_shared<testing::RefusingLauncher>());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
  size_t before = requests().size();

  EXPECT_EQ(apply_settings(model, "home", recorder()), ApplyOutcome{Kind::SavedForNextStart});
  EXPECT_EQ(requests_since(before), (std::vector<std::string>{kHello, kStatus, kAccess}));
  EXPECT_NE(config_text().find("mtu = 1280"), std::string::npos);
  EXPECT_EQ(entry(model).notice, kSavedForNextStart);
  EXPECT_TRUE(restarts.empty());
}

TEST_F(SettingsApplySimTest, RefusedLiveChangeIsTheNoticeAndNothingIsSaved) {
  // With the rules appended, the object has two keys, journal and replies; the second makes
  // set_access answer with an error.
  start_foreign_daemon(R"(,"replies":[{"method":"set_access","action":"error","message":"not now"}])");
  AppModel model = make_model(std::make_shared<testing::RefusingLauncher>());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  std::string before = config_text();
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));

  // The live change is tried before the save, so a refusal leaves config.toml as it was, and the
  // daemon's own message becomes the notice.
  EXPECT_EQ(apply_settings(model, "home", recorder()), (ApplyOutcome{Kind::Notice, {}, "not now"}));
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(entry(model).settings.loaded.shell_access, AccessLevel::Off);
  EXPECT_EQ(daemon_levels().at("shell"), AccessLevel::Off);
}

TEST_F(SettingsApplySimTest, AnotherDevicesDaemonIsNotTrusted) {
  start_foreign_daemon();
  // The device's identity was replaced after the daemon started: the daemon
  // on the socket now speaks for a device this configuration no longer is.
  auto key = config::instance_dir(home.path(), "home") / "identity.key";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -outform DER -out '" + key.string() + "'").c_str()), 0);
  AppModel model = make_model(std::make_shared<testing::RefusingLauncher>());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  // Makes sure the replaced key was readable; otherwise the refusal below could come from a
  // missing identity instead of a different one.
  ASSERT_TRUE(entry(model).membership->identity->peer_id);
  size_t requests_before = requests().size();
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
  std::string before = config_text();

  ApplyOutcome outcome = apply_settings(model, "home", recorder());
  EXPECT_EQ(outcome.kind, Kind::Notice);
  EXPECT_EQ(outcome.notice, "The membership for peer instance 'home' changed. Reload before saving Settings.");
  EXPECT_EQ(config_text(), before);
  EXPECT_TRUE(entry(model).membership_changed);
  // The exchange ends after status: the mismatch is noticed before access levels are read, let
  // alone changed.
  EXPECT_EQ(requests_since(requests_before), (std::vector<std::string>{kHello, kStatus}));
  EXPECT_EQ(daemon_levels().at("shell"), AccessLevel::Off);
}

TEST_F(SettingsApplySimTest, SharedFolderChoiceOnAForeignDaemon) {
  start_foreign_daemon();
  AppModel model = make_model(std::make_shared<testing::RefusingLauncher>());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  size_t before = requests().size();
  using L = AccessLevel;
  // The first of the five levels is shell, the only one that differs from the daemon's. With no
  // folder given the change can go live, and the call returns true.
  EXPECT_TRUE(create_shared_folder(model, "home", {L::Owner, L::Off, L::Off, L::Off, L::Off}, "", recorder()));
  EXPECT_EQ(requests_since(before), (std::vector<std::string>{kHello, kStatus, kAccess,
                                                              R"({"access":{"shell":"owner"},"method":"set_access"})"}));
  EXPECT_EQ(entry(model).settings.loaded.shell_access, L::Owner);

  // A folder is a change the daemon takes only at its next start.
  auto folder = home / "Shared" / "Public";
  // False here does not mean that nothing happened: the directory is created and the settings are
  // saved, but the running daemon does not have them yet.
  EXPECT_FALSE(create_shared_folder(model, "home", {L::Owner, L::Off, L::Member, L::Owner, L::Off}, folder.string(),
                                    recorder()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(entry(model).notice, kSavedForNextStart);
  EXPECT_NE(config_text().find("export_root = \"" + folder.string() + "\""), std::string::npos);
  EXPECT_EQ(daemon_levels().at("files"), L::Off);
}

// Goes through three stages on one daemon: launch it through the model's link, change access
// without a restart, then change the MTU, which needs one.
TEST_F(SettingsApplySimTest, OwnDaemonTakesAccessLiveAndRestartsForOtherChanges) {
  ::setenv("CORVANTA_SIM_FAULTS", (faults + "}").c_str(), 1);
  create_mesh();
  AppModel model = make_model(real_launcher());
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  // The link is shared with the model's entry, so a daemon launched through it counts as the
  // model's own.
  std::shared_ptr<DaemonLink> link = entry(model).runtime.daemon_handle;
  auto launched = link->ensure_daemon_running(false, {}, [] { return true; });
  ASSERT_TRUE(launched) << daemon_launch_error_text(launched.error());
  // A launch counts once the process lives; under load its socket may follow later.
  for (int i = 0; i < 200 && !transport->query_daemon_identity("home", 1s).running(); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(transport->query_daemon_identity("home", 1s).running());

  // The daemon was started with the loaded settings.
  auto launched_fingerprint = [&](AppModel& m) {
    // Endpoints are normalised on a copy before hashing, so that the result matches the
    // fingerprint Apply hands to the restart.
    MeshEntry e = entry(m);
    config::PeerSettings settings = e.settings.loaded;
    rules::normalize_config_endpoints(settings);
    return settings_fingerprint(settings, e.settings.stored_password.view());
  };
  config::MeshCacheDir cache = entry(model).paths.cache;
  // The launch above went straight through the link, so the test itself records which settings the
  // daemon was started with.
  ASSERT_TRUE(config::write_launched_snapshot(cache, launched_fingerprint(model)));

  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Files, AccessLevel::Admin}, "home"));
  // Files goes to Admin and back to Off, with the folder cleared in between, so this part of the
  // draft ends without a change. A leftover folder would need a restart, and the live-only case
  // below would fail.
  update_state(model, [](ModelState& state) { state.find("home")->settings.draft.export_root = ""; });
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Files, AccessLevel::Off}, "home"));
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Ports, AccessLevel::Admin}, "home"));
  size_t before = requests().size();
  EXPECT_EQ(apply_settings(model, "home", recorder()), ApplyOutcome{Kind::Applied});
  EXPECT_EQ(requests_since(before), (std::vector<std::string>{kHello, kStatus, kAccess,
                                                              R"({"access":{"ports":"admin"},"method":"set_access"})"}));
  EXPECT_TRUE(restarts.empty());
  // After a live change the record must follow the new settings, or the daemon would look as if it
  // still ran the old ones.
  EXPECT_EQ(config::read_launched_snapshot(cache), launched_fingerprint(model));

  ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
  before = requests().size();
  // Kept to prove later that a new process was launched, not just that some daemon is running.
  uint32_t first_launch = link->current_daemon_child()->launch_id();
  EXPECT_EQ(apply_settings(model, "home", restarting()), ApplyOutcome{Kind::Applied});
  auto sent = requests_since(before);
  // The restart may add requests of its own, so only the first three are fixed; the loop below
  // checks that none of them tries a live change.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3), (std::vector<std::string>{kHello, kStatus, kAccess}));
  for (const std::string& line : sent) EXPECT_EQ(line.find("set_access"), std::string::npos) << line;
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_FALSE(restarts[0].tun);
  // Computed from the settings loaded after the save, so the restart was given the new values, not
  // those of the old daemon.
  EXPECT_EQ(restarts[0].fingerprint, launched_fingerprint(model));
  EXPECT_EQ(entry(model).settings.loaded.mtu, 1280);
  // The daemon was started again and runs the saved settings.
  ASSERT_TRUE(link->current_daemon_child());
  EXPECT_NE(link->current_daemon_child()->launch_id(), first_launch);
  EXPECT_EQ(config::read_launched_snapshot(cache), launched_fingerprint(model));
  EXPECT_FALSE(entry(model).operation.progress);

  // This daemon belongs to the link, not to the fixture's child process, so it is stopped here
  // while its home directory still exists.
  ASSERT_TRUE(link->stop_daemon());
}

}  // namespace
}  // namespace corvanta::app
