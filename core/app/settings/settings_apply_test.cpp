/*
 * Runs apply_settings against a scripted daemon and a configuration file in the fixture's home,
 * and checks the outcome, the encoded requests that reached the daemon and the text left in the
 * file. SetUp writes a one-peer configuration and an identity key, loads them, and scripts a
 * daemon that reports the same peer id and keeps its access levels in a map. A test then edits the
 * draft through apply_setting_change, bends the script through a flag, the hook or the answer, and
 * calls apply().
 */
#include "core/app/settings/settings_apply.hpp"

#include <gtest/gtest.h>

#include "core/app/mesh_list.hpp"
#include "core/app/model_access.hpp"
#include "core/app/settings/settings_edit.hpp"
#include "core/app/settings/settings_reload.hpp"
#include "core/app/settings/settings_test_support.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {
namespace {

using namespace setting_edit;
using control::ControlError;
using control::ControlReply;
using control::ControlRequest;
using OutcomeKind = ApplyOutcome::Kind;
using Answer = std::function<Expected<ControlReply, ControlError>(const ControlRequest&)>;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of ApplyOutcome
// but not an unnamed namespace inside it. That is why the unnamed namespace is closed before it
// and opened again after it.
void PrintTo(const ApplyOutcome& outcome, std::ostream* out) {
  *out << "outcome " << static_cast<int>(outcome.kind) << " " << config::format_group_list(outcome.conflict) << " \""
       << outcome.notice << "\"";
}

namespace {

// A daemon on the mesh's socket whose answers the test scripts; it records
// every request it was sent.
class ScriptedDaemon final : public control::ControlTransport {
 public:
  class Connection final : public control::CycleConnection {
   public:
    explicit Connection(ScriptedDaemon& daemon) : daemon_(daemon) {}
    Expected<ControlReply, ControlError> request(const ControlRequest& request) override {
      return daemon_.answer_request(request);
    }

   private:
    // A plain reference, so a connection must not outlive its daemon; the fixture's shared_ptr
    // keeps the daemon alive for the whole test.
    ScriptedDaemon& daemon_;
  };

  // Fails on each call, so requests can be answered only over a cycle connection or through
  // control_request; both end in answer_request and share one script and one record.
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> shared_connection(std::string_view,
                                                                                         Clock::Instant) override {
    return std::unexpected(ControlError::not_responding());
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
      std::string_view, Clock::Duration) override {
    return std::make_unique<Connection>(*this);
  }
  // The probe is empty, so the peer id these tests offer as proof is the one in the scripted
  // status reply.
  control::DaemonProbe query_daemon_identity(std::string_view, Clock::Duration) override { return {}; }
  Expected<ControlReply, ControlError> control_request(std::string_view, const ControlRequest& request,
                                                       Clock::Duration) override {
    return answer_request(request);
  }
  const Clock& clock() const override { return SystemClock::instance(); }

  // The order matters: the request is recorded first, so it shows in `sent` even when the answer
  // is an error, and the hook runs before the answer, so a test can change the model or the file
  // while the request is still in flight.
  Expected<ControlReply, ControlError> answer_request(const ControlRequest& request) {
    sent.push_back(control::encode_control_request(request));
    if (hook) hook(request);
    return answer(request);
  }

  // Must be set before the first request, since calling an empty std::function throws; the hook
  // may stay empty.
  Answer answer;
  std::function<void(const ControlRequest&)> hook;
  std::vector<std::string> sent;
};

class ApplySettingsTest : public testing::SettingsTest {
 protected:
  ApplySettingsTest() { fixture.transport = daemon; }
  // Also called by hand between the cases of one test, so it renews the model, file, levels and
  // answer. It leaves hook, sent, restart_required and restarts as they are.
  void SetUp() override {
    model = fixture.make_model();
    privileged = false;
    write_config(kHome);
    // Written before load(), because the peer id read from the loaded identity below is
    // dereferenced without a check.
    testing::write_text(config::instance_dir(fixture.home(), "home") / "identity.key", testing::test_identity_key());
    load();
    peer_id = *entry().membership->identity->peer_id;
    // The same five keys that access_levels_map produces; apply_access_levels_map refuses a map
    // that lacks one of them.
    live = {{"shell", AccessLevel::Off}, {"desktop", AccessLevel::Off}, {"files", AccessLevel::Off},
            {"files_write", AccessLevel::Off}, {"ports", AccessLevel::Off}};
    // Captures the fixture, not copies of its flags, so a test may set privileged or
    // restart_required after SetUp and the next request sees it.
    daemon->answer = [this](const ControlRequest& request) -> Expected<ControlReply, ControlError> {
      if (std::holds_alternative<control::request::Status>(request)) {
        auto status = std::make_unique<control::StatusReply>();
        status->peer_id = peer_id;
        status->mesh_id = "m1";
        status->privileged = privileged;
        return control::reply::Status{std::move(status)};
      }
      if (const auto* set = std::get_if<control::request::SetAccess>(&request)) {
        // Overlays only the keys that were sent, then replies with the full map: sending shell =
        // owner returns owner for shell and the earlier levels for the other four.
        for (const auto& [key, level] : set->access) live[key] = level;
        return control::reply::Access{live, restart_required};
      }
      return control::reply::Access{live, false};
    };
  }
  ApplyOutcome apply() {
    // Passes its own membership check, which only counts, so no test here runs the real one from
    // membership_restart().
    return apply_settings(model, "home", [this](AppModel&, std::string_view, const std::shared_ptr<DaemonLink>&,
                                                OperationToken, bool, const std::string&) { ++restarts; });
  }

  // Ends inside the [[peer]] table, so a line appended to this text becomes another key of the
  // same peer.
  static inline const std::string kHome =
      "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\npassword = \"secret\"\n"
      "rendezvous_endpoints = [\"corvanta://mesh-a\"]\n";
  std::shared_ptr<ScriptedDaemon> daemon = std::make_shared<ScriptedDaemon>();
  std::string peer_id;
  AccessLevelMap live;
  bool privileged = false;
  bool restart_required = false;
  int restarts = 0;
};

// Names shell alone: the request carries the level that changed, not all five.
const std::string kSetShellOwner = R"({"access":{"shell":"owner"},"method":"set_access"})";

TEST_F(ApplySettingsTest, QuittingAfterTheProofSendsNoChangeAndSavesNothing) {
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
  daemon->hook = [this](const ControlRequest& request) {
    // The status request has already been answered when the access levels are read, so quitting
    // starts between the proof and the change. The record must then end without a set_access.
    if (std::holds_alternative<control::request::Access>(request)) {
      update_state(model, [](ModelState& state) { state.quitting = true; });
    }
  };
  EXPECT_EQ(apply(), ApplyOutcome{});
  EXPECT_EQ(daemon->sent, (std::vector<std::string>{R"({"method":"status"})", R"({"method":"access"})"}));
  EXPECT_EQ(read_config(), kHome);
}

// The daemon accepts the levels but says they need a restart, so the change does not count as live
// and Apply goes on to the ordinary save. The set_access stays the last request sent.
TEST_F(ApplySettingsTest, DaemonAskingForARestartFallsBackToTheSave) {
  restart_required = true;
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
  EXPECT_EQ(apply(), ApplyOutcome{OutcomeKind::SavedForNextStart});
  EXPECT_EQ(daemon->sent.back(), kSetShellOwner);
  EXPECT_NE(read_config().find("shell_access = \"owner\""), std::string::npos);
}

// A secret store that cannot take the password warns only when there is a
// password: an empty one was never going to be kept.
TEST_F(ApplySettingsTest, ASecretStoreThatCannotTakeThePasswordWarnsOnlyWhenThereIsOne) {
  fixture.passwords->locked = true;
  for (bool with_password : {true, false}) {
    std::string text = kHome;
    // Cuts the whole password line with its newline, 20 characters, and leaves the rest of the
    // table intact.
    if (!with_password) text.erase(text.find("password = "), std::string_view("password = \"secret\"\n").size());
    write_config(text);
    // A fresh model drops the draft and loaded settings of the previous round, while the locked
    // store stays with the fixture.
    model = fixture.make_model();
    load();
    ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
    EXPECT_EQ(apply().kind, with_password ? OutcomeKind::SavedWithWarning : OutcomeKind::Applied) << with_password;
    EXPECT_NE(read_config().find("shell_access = \"owner\""), std::string::npos);
  }
}

TEST_F(ApplySettingsTest, LiveChangeWhoseSaveConflictsKeepsWhatIsKnown) {
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
  daemon->hook = [this](const ControlRequest& request) {
    // Stands in for another editor that writes the file after the settings were loaded but before
    // Apply saves. The loaded shell level is off, the draft says owner and the file now says
    // admin, so the Shell group conflicts.
    if (std::holds_alternative<control::request::SetAccess>(request)) write_config(kHome + "shell_access = \"admin\"\n");
  };
  ApplyOutcome outcome = apply();
  EXPECT_EQ(outcome, (ApplyOutcome{OutcomeKind::AccessUnsavedWithConflict, {SettingsGroup::Shell}, {}}));
  MeshEntry e = entry();
  EXPECT_EQ(e.notice, std::string(kAccessUnsavedPrefix) +
                          "Settings conflict with changes made outside this editor: {Shell}");
  auto* unsaved = std::get_if<SettingsStatus::AccessUnsaved>(&e.settings.settings_status.state);
  ASSERT_TRUE(unsaved);
  // Both sides survive the failed save: the access map holds owner, which the daemon now runs, and
  // the settings hold admin, which the file contains.
  EXPECT_EQ(unsaved->access->at("shell"), AccessLevel::Owner);
  EXPECT_EQ(unsaved->settings->shell_access, AccessLevel::Admin);
}

// In each case the refusal must arrive as a notice with the file untouched, whether it comes from
// the identity proof or from the daemon's answer to the change.
TEST_F(ApplySettingsTest, DaemonsThatCannotBeTrustedAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string notice;
  };
  const std::vector<Case> cases{
      {"privileged", [this] { privileged = true; }, std::string(kLegacyPrivilegedDaemon)},
      {"no status",
       [this] {
         daemon->answer = [](const ControlRequest&) -> Expected<ControlReply, ControlError> {
           return std::unexpected(ControlError::timed_out());
         };
       },
       std::string(kConnectedDaemonUnproven)},
      {"refused change",
       [this] {
         // Copied before the replacement is assigned; calling daemon->answer from inside the new
         // function would call itself without end.
         auto normal = daemon->answer;
         daemon->answer = [normal](const ControlRequest& request) -> Expected<ControlReply, ControlError> {
           if (std::holds_alternative<control::request::SetAccess>(request)) {
             return std::unexpected(ControlError::daemon("owner only", 3));
           }
           return normal(request);
         };
       },
       "owner only"},
  };
  for (const Case& c : cases) {
    // Starts each case from a clean model, file and script, since arrange() leaves its changes
    // behind.
    SetUp();
    ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Owner}, "home"));
    c.arrange();
    EXPECT_EQ(apply(), (ApplyOutcome{OutcomeKind::Notice, {}, c.notice})) << c.name;
    EXPECT_EQ(read_config(), kHome) << c.name;
  }
}

// With the key gone the mesh has no identity to compare against, yet the launched snapshot records
// a daemon for it. Apply must stop before it sends a single request.
TEST_F(ApplySettingsTest, UnprovableIdentityWithALaunchedDaemonIsRefused) {
  std::filesystem::remove(config::instance_dir(fixture.home(), "home") / "identity.key");
  ASSERT_EQ(reload_settings(model, "home", false), std::nullopt);
  ASSERT_TRUE(config::write_launched_snapshot(entry().paths.cache, std::string(64, 'a')));
  ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
  EXPECT_EQ(apply(), (ApplyOutcome{OutcomeKind::Notice, {}, std::string(kDaemonIdentityUnprovable)}));
  EXPECT_TRUE(daemon->sent.empty());
}

TEST_F(ApplySettingsTest, SavePathFillsTheShellAccountInTheDraftToo) {
  ASSERT_FALSE(apply_setting_change(model, Access{AccessService::Shell, AccessLevel::Member}, "home"));
  // A second changed group outside access rules out the live path, so both edits go through the
  // save.
  ASSERT_FALSE(apply_setting_change(model, Mtu{1280}, "home"));
  EXPECT_EQ(apply(), ApplyOutcome{OutcomeKind::SavedForNextStart});
  EXPECT_NE(read_config().find("shell_user = \"alice\""), std::string::npos);
  MeshEntry e = entry();
  EXPECT_EQ(e.settings.loaded.shell_user, "alice");
  // The save adds an account the user never typed. If only the loaded copy received it, the draft
  // would differ in the Shell group and the page would show an edit nobody made.
  EXPECT_EQ(e.settings.draft.shell_user, "alice");
  EXPECT_TRUE(e.settings.draft == e.settings.loaded);
  EXPECT_TRUE(e.settings.edited_groups.empty());
}

TEST_F(ApplySettingsTest, BusyOrInvalidMeshIsNotApplied) {
  // Progress text marks the mesh as busy, and Apply then returns the default outcome, NotApplied,
  // without a notice.
  with_entry([](MeshEntry& e) { e.operation.progress = "Saving…"; });
  EXPECT_EQ(apply(), ApplyOutcome{});
  with_entry([](MeshEntry& e) {
    e.operation.progress.reset();
    // Written straight into the draft, bypassing apply_setting_change, so that Apply's own check
    // has to catch the missing export_root.
    e.settings.draft.files_access = AccessLevel::Member;
  });
  EXPECT_EQ(apply(), (ApplyOutcome{OutcomeKind::Notice, {}, "files_access = \"member\" needs export_root (--export-root)"}));
  // The refusal must not leave progress set, or the mesh would look busy and later applies would
  // be turned away.
  EXPECT_FALSE(entry().operation.progress);
  EXPECT_TRUE(daemon->sent.empty());
}

}  // namespace
}  // namespace corvanta::app
