/*
 * Runs the activation closures against a real channel and real signals. A test builds a closure,
 * runs it directly or through the harness, then checks the signals and drains the channel to see
 * which actions were posted and in what order. The last test instead lets the launch at login
 * switch work on files in a temporary home.
 */
#include "src/app/view/activation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "vyx/testing/harness.hpp"

namespace corvanta::app::view {
namespace {

namespace command = workflow::command;
namespace ui_action = workflow::ui_action;

class Activations : public ::testing::Test {
 protected:
  // Takes what is queued without waiting and leaves the channel empty, so a later call returns
  // just the actions posted since.
  std::vector<UiAction> drain() {
    std::vector<UiAction> out;
    while (std::optional<UiAction> a = rx.try_recv()) out.push_back(std::move(*a));
    return out;
  }
  template <typename C>
  static C carried(const UiAction& action) {
    // Both std::get calls throw if the action holds another alternative, so an unexpected kind of
    // action fails the test.
    return std::get<C>(std::get<ui_action::Carried>(action).command);
  }

  vyx::testing::Harness h;
  // Must stay above tx and rx, which are references into this pair and are bound in declaration
  // order.
  std::pair<vyx::Sender<UiAction>, vyx::Receiver<UiAction>> channel = vyx::unbounded_channel<UiAction>();
  vyx::Sender<UiAction>& tx = channel.first;
  vyx::Receiver<UiAction>& rx = channel.second;
};

TEST_F(Activations, SharingOptionAsksForAFolderOnlyForSharedFilesWithoutOne) {
  sharing_option_activation(tx, 1, 1, false)();  // flag clear: level byte 1 still sets the level
  sharing_option_activation(tx, 2, 1, true)();
  sharing_option_activation(tx, 0, 1, true)();   // turning files off needs no folder
  sharing_option_activation(tx, 3, 0, true)();   // another category
  std::vector<UiAction> got = drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(carried<command::SetShareLevel>(got[0]).level, 1);
  EXPECT_EQ(carried<command::SetShareLevel>(got[0]).which, 1);
  // Level byte 2 arrives as Admin, converted on the folder path; the other three posts keep the
  // raw byte.
  EXPECT_EQ(std::get<ui_action::ChooseExportFolder>(got[1]).level, AccessLevel::Admin);
  EXPECT_EQ(carried<command::SetShareLevel>(got[2]).level, 0);
  EXPECT_EQ(carried<command::SetShareLevel>(got[3]).which, 0);
}

TEST_F(Activations, PeerRowTwiceExpandsThenCollapses) {
  vyx::Signal<bool> expanded = h.signal(false);
  // One closure is run twice, so it must keep its key and detail after the first post. The second
  // run posts the same key without a value.
  Activation a = peer_row_activation(tx, expanded, "peer:home", "p1");
  h.act(a);
  EXPECT_TRUE(expanded.get_untracked());
  h.act(a);
  EXPECT_FALSE(expanded.get_untracked());
  std::vector<UiAction> got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(carried<command::SetDraft>(got[0]).key, "peer:home");
  EXPECT_EQ(carried<command::SetDraft>(got[0]).value, "p1");
  EXPECT_EQ(carried<command::SetDraft>(got[1]).value, std::nullopt);
}

TEST_F(Activations, RowsAndTriggersChangeTheirSignals) {
  // One flag passes through the steps below, each starting from the state the last one left: true,
  // false, true, false.
  vyx::Signal<bool> flag = h.signal(false);
  h.act(open_dropdown_activation(flag));
  EXPECT_TRUE(flag.get_untracked());
  h.act(choice_row_activation(flag, 0));
  EXPECT_FALSE(flag.get_untracked());
  h.act(choice_row_activation(flag, 1));
  EXPECT_TRUE(flag.get_untracked());
  h.act(check_row_activation(flag));
  EXPECT_FALSE(flag.get_untracked());
}

TEST_F(Activations, ReloadWithoutAnEditDoesNothing) {
  vyx::Signal<std::string> feedback = h.signal(std::string("Saved"));
  int marked = 0;
  // Without an edit the old feedback must survive and the callback must not run, since nothing is
  // being sent that would replace the message.
  h.act(reload_activation(tx, std::nullopt, feedback, [&] { ++marked; }));
  EXPECT_EQ(feedback.get_untracked(), "Saved");
  EXPECT_EQ(marked, 0);
  EXPECT_TRUE(drain().empty());
  h.act(reload_activation(tx, ui_action::RefreshRecovery{}, feedback, [&] { ++marked; }));
  EXPECT_EQ(feedback.get_untracked(), "");
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(Activations, SwitchRowPostsTheOppositeOfTheRecord) {
  // Captured by reference, so the closure sees the change made between the two presses. Empty uses
  // the fallback 1 and posts off; a record of 0 posts on.
  std::optional<uint8_t> record;
  Activation a = switch_row_activation(tx, [&] { return record; }, 1);
  a();
  record = 0;
  a();
  std::vector<UiAction> got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(carried<command::SetRequireApproval>(got[0]).on);  // the default 1
  EXPECT_TRUE(carried<command::SetRequireApproval>(got[1]).on);
  sharing_editor_activation(tx, 2)();
  EXPECT_EQ(carried<command::SetJoinedRole>(drain().at(0)).choice, 2u);
}

TEST_F(Activations, LaunchAtLoginShowsTheRealStateWhenItCannotChange) {
  // The process id keeps test processes running at the same time out of each other's directory.
  // Leftovers under the same name are removed first.
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("launch-at-login-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // Both variables point into the temporary directory, so the test does not touch the autostart
  // entry of the user running it.
  platform::EnvLookup env = [home](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return home.string();
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  vyx::Signal<bool> enabled = h.signal(false);
  // Starts with an old message to show that a successful change clears it.
  vyx::Signal<std::optional<std::string>> status = h.signal(std::optional<std::string>("old"));
  Activation toggle = launch_at_login_activation(enabled, status, env);

  h.act(toggle);
  EXPECT_TRUE(enabled.get_untracked());
  EXPECT_EQ(status.get_untracked(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_regular_file(home / "autostart/corvanta.desktop"));

  // A file where the autostart directory belongs: nothing can be written.
  std::filesystem::remove_all(home / "autostart");
  // A regular file in the directory's place makes the write fail even for root, which removing
  // permissions would not do.
  std::ofstream(home / "autostart") << "in the way";
  // Set back to off so the next press tries to turn it on and meets the obstacle.
  enabled.set(false);
  h.act(toggle);
  EXPECT_FALSE(enabled.get_untracked());
  ASSERT_TRUE(status.get_untracked());
  EXPECT_TRUE(status.get_untracked()->starts_with("Couldn't change: ")) << *status.get_untracked();
  // The message must go on after the prefix, so an empty error text would fail here.
  EXPECT_GT(status.get_untracked()->size(), std::string("Couldn't change: ").size());

  // The toggle claims on but the entry is gone: it falls back to the truth.
  enabled.set(true);
  // The press asks for off while no entry exists. The check fixes the final state, not whether the
  // call reported success.
  h.act(toggle);
  EXPECT_FALSE(enabled.get_untracked());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace corvanta::app::view
