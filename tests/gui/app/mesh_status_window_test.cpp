// The mesh page's status area and membership panel in the real window, over
// the real start-up and the stand-in daemon program, as the test user: a
// stopped mesh, one that takes its time to start, one whose daemon exits at
// once, a daemon killed after it ran a while and one that keeps dying, a
// Stop during a slow start, a mesh without other devices, a membership that
// predates the member list, and an uninstall asked while a mesh starts.
// Start is clicked with the pointer; every state leaves a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "tests/gui/app/support/sim_start.hpp"
#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using testing::click;
using testing::shoot;
using testing::wait_for_text;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;

constexpr const char* kStopped = "The mesh daemon is stopped. Press Start to reconnect.";
constexpr const char* kAlone = "No other devices yet. Use Invite to add one.";

// The header's run buttons, left to right. A disabled button's label carries
// its reason, so these are the enabled ones.
std::vector<std::string> run_buttons(const std::vector<ViewText>& views) {
  std::vector<std::string> labels;
  for (const ViewText& view : views) {
    if (view.label == "Start" || view.label == "Stop" || view.label == "Invite") labels.push_back(view.label);
  }
  return labels;
}

class MeshStatusWindowTest : public testing::StepWindowTest {};

constexpr const char* kUninstalling = "Corvanta is being uninstalled.";

// The uninstall window while it is mapped, else null; it is not one of the
// application's windows.
GtkWindow* uninstall_window() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    glib::ObjectPtr<GtkWindow> window(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    const char* title = gtk_window_get_title(window.get());
    if (title && std::string_view(title) == "Uninstall Corvanta" && gtk_widget_get_mapped(GTK_WIDGET(window.get()))) {
      return window.get();
    }
  }
  return nullptr;
}

// Opens the uninstall window through the menu's action until it shows
// `line`; an action the pump could not hand on yet is asked again.
testing::WindowStep uninstall_window_says(std::string line) {
  auto frames = std::make_shared<int>(0);
  return [line, frames](GtkWindow* window, const std::vector<ViewText>&) {
    GtkWindow* dialog = uninstall_window();
    if (dialog && testing::label_with_text(GTK_WIDGET(dialog), line)) return true;
    if (!dialog && (*frames)++ % 20 == 0) {
      g_action_group_activate_action(G_ACTION_GROUP(gtk_window_get_application(window)), "uninstall", nullptr);
    }
    return false;
  };
}

testing::WindowStep cancel_uninstall() {
  return [](GtkWindow*, const std::vector<ViewText>&) {
    GtkWindow* dialog = uninstall_window();
    if (!dialog) return true;
    if (GtkWidget* cancel = testing::button_labelled(dialog, "Cancel")) g_signal_emit_by_name(cancel, "clicked");
    return false;
  };
}

// The pages stay free of the uninstall notice for `frames` driver ticks.
testing::WindowStep no_uninstall_notice_for(int frames) {
  auto left = std::make_shared<int>(frames);
  return [left](GtkWindow*, const std::vector<ViewText>& views) {
    EXPECT_EQ(view_with_text(views, kUninstalling), nullptr) << testing::describe_views(views);
    return --*left <= 0;
  };
}

testing::WindowStep shoot_uninstall_window(std::string name) {
  return [name](GtkWindow*, const std::vector<ViewText>&) {
    GtkWindow* dialog = uninstall_window();
    return dialog && vyx::host::testing::render_node_of(GTK_WIDGET(dialog)) &&
           testing::save_window_png(dialog, name.c_str());
  };
}

// The parent of `pid` as /proc says, or 0.
pid_t parent_of(pid_t pid) {
  std::optional<std::string> stat = corvanta::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat->substr(close + 2));
  char state = 0;
  long ppid = 0;
  fields >> state >> ppid;
  return state == 'Z' ? 0 : static_cast<pid_t>(ppid);
}

// The live `mesh start` process that this test's application started.
std::optional<pid_t> started_daemon() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::optional<std::string> command = corvanta::testing::read_file(entry.path() / "cmdline");
    if (!command || command->find(std::string_view("mesh\0start\0", 11)) == std::string::npos) continue;
    for (pid_t up = static_cast<pid_t>(pid); up > 1; up = parent_of(up)) {
      if (up == ::getpid()) return static_cast<pid_t>(pid);
    }
  }
  return std::nullopt;
}

// How many `mesh start` commands the stand-in's journal in `dir` holds.
size_t daemon_starts(const std::filesystem::path& dir) {
  std::istringstream lines(testing::read_whole_file(dir / "commands.log"));
  size_t starts = 0;
  for (std::string line; std::getline(lines, line);) starts += line.find("mesh start") != std::string::npos;
  return starts;
}

// True once `span` has passed since the step was first asked.
testing::WindowStep after(std::chrono::seconds span) {
  auto first = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [span, first](GtkWindow*, const std::vector<ViewText>&) {
    const auto now = std::chrono::steady_clock::now();
    if (!*first) *first = now;
    return now - **first >= span;
  };
}

TEST_F(MeshStatusWindowTest, AStoppedMeshAsksForStartAndAStartingOneSaysSo) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  // The daemon takes its time before it serves.
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"delay_ms":4000}}})", 1);
  std::vector<std::string> stopped_buttons;
  std::vector<std::string> starting_buttons;
  run_window({
      wait_for_text(kStopped),
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        stopped_buttons = run_buttons(views);
        EXPECT_EQ(view_with_text(views, kAlone), nullptr);
        return true;
      },
      shoot("mesh_stopped.png"),
      click("Start"),
      wait_for_text("Starting the mesh daemon…"),
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        starting_buttons = run_buttons(views);
        EXPECT_EQ(view_with_text(views, kStopped), nullptr);
        return true;
      },
      shoot("mesh_starting.png"),
  });
  EXPECT_EQ(stopped_buttons, std::vector<std::string>{"Start"});
  EXPECT_EQ(starting_buttons, std::vector<std::string>{"Stop"});
}

// While a mesh comes up the uninstall is refused with what to do; once it
// runs, the confirmation shows and, until something is removed, the pages
// say nothing of an uninstall, also after Cancel.
TEST_F(MeshStatusWindowTest, AnUninstallWaitsForAStartingMeshAndOpeningItSaysNothingOnThePage) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"delay_ms":6000}}})", 1);
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      // The start's own operation is over: the daemon was launched and is
      // awaited, with no mesh action running.
      wait_for_text("Connecting…"),
      no_uninstall_notice_for(10),
      uninstall_window_says("Wait for the current mesh action to finish, then try again."),
      wait_for_text("Starting the mesh daemon…"),
      no_uninstall_notice_for(10),
      shoot_uninstall_window("uninstall_while_starting.png"),
      cancel_uninstall(),
      wait_for_text("Connected"),
      uninstall_window_says("Uninstall Corvanta?"),
      no_uninstall_notice_for(30),
      shoot("uninstall_confirm_page.png"),
      cancel_uninstall(),
      no_uninstall_notice_for(30),
  }, std::chrono::seconds(120));
}

TEST_F(MeshStatusWindowTest, AFailedStartShowsItsMessageBesideStartAndStop) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  // A silent daemon that exits at once.
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"exit_code":1}}})", 1);
  std::vector<std::string> buttons;
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      wait_for_text("The mesh daemon exited immediately."),
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        buttons = run_buttons(views);
        EXPECT_EQ(view_with_text(views, kStopped), nullptr);
        // Said once, by the status line; the membership card does not repeat it.
        const auto said = std::ranges::count_if(
            views, [](const ViewText& v) { return v.text == "The mesh daemon exited immediately."; });
        EXPECT_EQ(said, 1);
        return true;
      },
      shoot("mesh_failed_start.png"),
  });
  EXPECT_EQ(buttons, (std::vector<std::string>{"Start", "Stop"}));
}

// The daemon this application started is killed after it has run half a
// minute: the automatic restart brings it back, showing the mesh as
// reconnecting and never as failed.
TEST_F(MeshStatusWindowTest, AKilledDaemonThatRanHalfAMinuteIsStartedAgain) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  corvanta::testing::TempDir journal;
  ::setenv("CORVANTA_SIM_FAULTS", ("{\"journal\":\"" + journal.path().string() + "\"}").c_str(), 1);
  bool failure_shown = false;
  bool reconnecting_shot = false;
  auto watch = [&](const std::vector<ViewText>& views) {
    failure_shown = failure_shown || view_with_text(views, "Connection error") ||
                    view_with_text(views, "The mesh daemon stopped unexpectedly (killed by signal 9, SIGKILL).");
  };
  run_window(
      {
          testing::start_until_connected(),
          after(std::chrono::seconds(31)),
          [&](GtkWindow*, const std::vector<ViewText>&) {
            std::optional<pid_t> daemon = started_daemon();
            return daemon && ::kill(*daemon, SIGKILL) == 0;
          },
          // Until the exit is seen the page still shows the daemon's last status.
          [&](GtkWindow* window, const std::vector<ViewText>& views) {
            watch(views);
            const bool coming_back = view_with_text(views, "Reconnecting…") || view_with_text(views, "Connecting…");
            if (coming_back && !reconnecting_shot) reconnecting_shot = testing::save_window_png(window, "mesh_reconnecting.png");
            return coming_back;
          },
          [&](GtkWindow*, const std::vector<ViewText>& views) {
            watch(views);
            return view_with_text(views, "Connected") != nullptr;
          },
          shoot("mesh_reconnected.png"),
      },
      std::chrono::seconds(120));
  EXPECT_FALSE(failure_shown);
  EXPECT_EQ(daemon_starts(journal.path()), 2u);
}

// A daemon that dies soon after each start stays down: the page says how it
// ended, then its last output, and nothing starts it again.
TEST_F(MeshStatusWindowTest, ADaemonThatDiesSoonAfterItsStartStaysFailed) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  corvanta::testing::TempDir journal;
  ::setenv("CORVANTA_SIM_FAULTS",
           ("{\"journal\":\"" + journal.path().string() + "\",\"commands\":{\"start\":{\"exit_after_ms\":3000}}}").c_str(),
           1);
  const std::string ended = "The mesh daemon stopped unexpectedly (exit status 1).";
  std::vector<std::string> buttons;
  std::string last_output;
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      wait_for_text(ended),
      shoot("mesh_daemon_died.png"),
      after(std::chrono::seconds(6)),  // three refreshes of the mesh
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        buttons = run_buttons(views);
        const ViewText* failure = view_with_text(views, ended);
        if (failure && failure + 1 != views.data() + views.size()) last_output = (failure + 1)->text;
        return failure != nullptr;
      },
  });
  EXPECT_EQ(daemon_starts(journal.path()), 1u);
  EXPECT_EQ(buttons, (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_TRUE(last_output.starts_with("Last output of the daemon:\ncorvanta-sim: instance 'demo' serving "))
      << last_output;
}

// Stop pressed while the daemon this application started is still coming
// up ends it at once, and the page never says two things at a time.
TEST_F(MeshStatusWindowTest, StopDuringASlowStartEndsItAtOnce) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"delay_ms":15000}}})", 1);
  std::optional<std::chrono::steady_clock::time_point> stop_clicked;
  std::chrono::steady_clock::duration took{};
  bool mixed = false;
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      wait_for_text("Starting the mesh daemon…"),
      [&](GtkWindow* window, const std::vector<ViewText>& views) {
        const ViewText* stop = view_with_label(views, "Stop");
        if (!stop || !started_daemon() || !testing::click_view_centre(window, *stop)) return false;
        stop_clicked = std::chrono::steady_clock::now();
        return true;
      },
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        if (view_with_text(views, "Stopping…")) {
          mixed = mixed || view_with_text(views, "Starting the mesh daemon…") || view_with_label(views, "Stop");
        }
        if (!view_with_text(views, kStopped) || started_daemon()) return false;
        took = std::chrono::steady_clock::now() - *stop_clicked;
        return true;
      },
      shoot("mesh_stopped_during_start.png"),
  });
  EXPECT_FALSE(mixed);
  // Waiting for a shutdown that nothing could receive took ten seconds.
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(MeshStatusWindowTest, ARunningMeshWithoutOtherDevicesSuggestsInvite) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=solo", "--mesh-name=Solo"}));
  // The stand-in lists simulated devices with every mesh it creates: keep only this device.
  const std::filesystem::path members = sim_.home() / ".corvanta/peer/solo/members.bin";
  std::optional<std::string> text = corvanta::testing::read_file(members);
  ASSERT_TRUE(text);
  Expected<json::Value, json::ParseError> document = json::parse(*text);
  ASSERT_TRUE(document && document->is_object());
  json::Value* list = nullptr;
  for (auto& [key, value] : *document->as_object()) {
    if (key == "members") list = &value;
  }
  ASSERT_TRUE(list && list->is_array());
  std::erase_if(*list->as_array(), [](const json::Value& member) {
    const json::Value* role = member.find("role");
    return !role || !role->as_string() || *role->as_string() != "owner";
  });
  ASSERT_EQ(list->as_array()->size(), 1u);
  corvanta::testing::write_file(members, json::write(*document));

  std::vector<std::string> buttons;
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      wait_for_text(kAlone),
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        buttons = run_buttons(views);
        for (const char* line : {kStopped, "Starting the mesh daemon…",
                                 "Rendezvous unavailable — some peer statuses are unknown."}) {
          EXPECT_EQ(view_with_text(views, line), nullptr) << line;
        }
        return true;
      },
      shoot("mesh_alone.png"),
  });
  EXPECT_EQ(buttons, (std::vector<std::string>{"Invite", "Stop"}));
}

TEST_F(MeshStatusWindowTest, ALegacyMembershipOffersRejoinAndMakeOwner) {
  // A block without a mesh id, and no member list beside it.
  const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
  std::filesystem::create_directories(config.parent_path());
  corvanta::testing::write_file(config, "[[peer]]\nname = \"old\"\nmesh_name = \"Old Mesh\"\npassword = \"pw\"\n"
                                        "rendezvous_endpoints = [\"corvanta://rendezvous.corvanta-sim.invalid\"]\n");
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  run_window({
      wait_for_text("This membership predates the member list. Rejoin with an invitation or explicitly make this "
                    "device an owner. Existing privileged daemons require administrator migration."),
      [&](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_NE(view_with_label(views, "Rejoin…"), nullptr);
        EXPECT_NE(view_with_label(views, "Make owner…"), nullptr);
        return true;
      },
      shoot("mesh_legacy.png"),
  });
}

}  // namespace
}  // namespace corvanta::app::native
