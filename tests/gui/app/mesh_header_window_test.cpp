// The mesh header in the real window, over the real start-up and the
// stand-in daemon program, as the test user: a stopped mesh, its start
// clicked with the pointer, and the header while the daemon starts and once
// it runs; the hints of the rail's tiles and of the gear, whole inside the
// window; and a daemon program too old for secure enrollment or missing,
// whose start-up failure is all the window says.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <regex>
#include <string>

#include "src/app/view/palette.hpp"
#include "src/platform/user_paths.hpp"
#include "tests/gui/app/support/sim_start.hpp"
#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using testing::AppRun;
using testing::shown_texts;
using testing::view_texts;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;

class MeshHeaderWindowTest : public testing::StepWindowTest {};

bool has_text(const std::vector<ViewText>& views, const std::string& text) {
  return view_with_text(views, text) != nullptr;
}

TEST_F(MeshHeaderWindowTest, AStoppedMeshStartsFromTheHeaderAndShowsItsRisingUptime) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  // The daemon this application starts takes three seconds to come up, and
  // its status replies take a second and a half, so that each step of the
  // start stays in view for a while.
  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"start":{"delay_ms":3000}},)"
           R"("replies":[{"method":"status","action":"delay","delay_ms":1500}]})",
           1);
  startup::StartupResult started = sim_.start_up();
  ASSERT_TRUE(started) << started.error();

  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(started)));
  const uint32_t green = view::theme_palette().green.light.rgba;
  const std::regex uptime_form("00:00:[0-9][0-9]");
  enum { Stopped, Starting, Connecting, Connected, Rising, Done } phase = Stopped;
  std::string first_uptime;
  std::string seen;
  const bool finished = app.run(
      [&](GtkWindow* window) {
        if (!testing::shows(window)) return true;
        const std::vector<ViewText> views = view_texts(window);
        seen = testing::describe_views(views);
        auto uptime = [&]() -> std::string {
          for (const std::string& t : shown_texts(views)) {
            if (std::regex_match(t, uptime_form)) return t;
          }
          return "";
        };
        switch (phase) {
          case Stopped: {
            // Start is enabled once the memberships are loaded.
            if (!has_text(views, "Stopped") || !testing::laid_out_view(views, "Start")) return true;
            if (!testing::save_window_png(window, "header_stopped.png")) return true;  // drawn yet?
            for (const char* text : {"home", "  /  ", "Alpha", "Start"}) {
              EXPECT_TRUE(has_text(views, text)) << text << "\n" << seen;
            }
            EXPECT_EQ(view_with_label(views, "Stop"), nullptr) << seen;
            EXPECT_EQ(view_with_label(views, "Invite"), nullptr) << seen;
            EXPECT_EQ(uptime(), "") << seen;
            EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Start")));
            phase = Starting;
            return true;
          }
          case Starting:
            // From the click on, the page says one thing: the daemon is
            // being launched, and Stop, not Start, is offered.
            if (!has_text(views, "Starting…") || !testing::save_window_png(window, "header_starting.png")) return true;
            EXPECT_EQ(view_with_label(views, "Start"), nullptr) << seen;
            EXPECT_NE(view_with_label(views, "Stop"), nullptr) << seen;
            EXPECT_TRUE(has_text(views, "Starting the mesh daemon…")) << seen;
            EXPECT_FALSE(has_text(views, "The mesh daemon is stopped. Press Start to reconnect.")) << seen;
            phase = Connecting;
            return true;
          case Connecting:
            EXPECT_EQ(view_with_label(views, "Start"), nullptr) << "Start offered again while starting\n" << seen;
            // Launched, it connects: Stop alone, enabled (no reason in its
            // label), which would cancel the start.
            if (has_text(views, "Connected")) {
              ADD_FAILURE() << "the daemon connected before Stop was seen\n" << seen;
              app.activate_action("quit");
              return false;
            }
            if (!view_with_label(views, "Stop") || !testing::save_window_png(window, "header_connecting.png")) {
              return true;
            }
            EXPECT_FALSE(has_text(views, "Start")) << seen;
            EXPECT_FALSE(has_text(views, "Invite")) << seen;
            phase = Connected;
            return true;
          case Connected: {
            const ViewText* connected = view_with_text(views, "Connected");
            if (!connected || uptime().empty()) return true;
            EXPECT_EQ(connected->colour, green) << seen;
            EXPECT_TRUE(has_text(views, "·")) << seen;
            // The role comes with the running daemon's member list.
            EXPECT_TRUE(has_text(views, "Owner")) << seen;
            EXPECT_NE(view_with_label(views, "Invite"), nullptr) << seen;
            EXPECT_NE(view_with_label(views, "Stop"), nullptr) << seen;
            EXPECT_FALSE(has_text(views, "Start")) << seen;
            first_uptime = uptime();
            phase = Rising;
            return true;
          }
          case Rising:
            if (uptime() <= first_uptime || !testing::save_window_png(window, "header_connected.png")) return true;
            app.activate_action("quit");
            phase = Done;
            return false;
          case Done:
            return false;
        }
        return false;
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done) << seen;
}

constexpr float kRailWidth = 66;

// The rail's tile and add tile and the header's gear: each hint shows whole,
// beside its element, inside the window (the gear's moved in from the edge);
// each text is wider than the rail, which does not cut it.
TEST_F(MeshHeaderWindowTest, HintsShowWholeInsideTheWindow) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  run_window({
      testing::start_until_connected(),
      testing::hint_shows_whole("Demo Mesh, Connected", "Demo Mesh \u2014 Connected", "hint_rail_tile.png", kRailWidth),
      testing::hint_shows_whole("Create or join another mesh", "Create or join another mesh", "hint_add_tile.png",
                                kRailWidth),
      testing::hint_shows_whole("Settings for Demo Mesh", "Settings for Demo Mesh", "hint_gear.png", kRailWidth),
  });
}

// Runs a window whose start-up failed until it shows just `expected` (then
// shot as `shot`); the texts last seen, and how far the first keeps off the
// window's edge.
std::pair<std::vector<std::string>, float> startup_failure_texts(startup::StartupResult started,
                                                                 const std::vector<std::string>& expected,
                                                                 const char* shot) {
  AppRun app;
  EXPECT_TRUE(app.startup.send(std::move(started)));
  std::vector<std::string> texts;
  float inset = 0;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!testing::shows(window)) return true;
    const std::vector<ViewText> views = view_texts(window);
    texts = shown_texts(views);
    // Memberships read as loading until the start-up's result arrives; the
    // shot is taken once its lines have been drawn.
    if (texts != expected || !testing::save_window_png(window, shot)) return true;
    inset = views[0].frame.origin.x;
    app.activate_action("quit");
    return false;
  });
  EXPECT_TRUE(finished);
  return {texts, inset};
}

// A daemon program of contract 2 fails the capability probe: start-up
// fails, and the window body holds only that line and the program it asked.
TEST_F(MeshHeaderWindowTest, AnOldDaemonProgramLeavesOnlyTheStartUpFailure) {
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"capabilities":{"stdout":"{\"contract_version\":2}\n"}}})", 1);
  startup::StartupResult started = sim_.start_up();
  ASSERT_FALSE(started);
  const std::vector<std::string> expected{
      "The selected CLI does not support secure enrollment and recovery.",
      "The program at " + sim_.program() +
          " is not a mesh daemon program this application can use. Install the Corvanta mesh daemon, or set "
          "CORVANTA_CLI to the absolute path of the daemon program."};
  auto [texts, inset] = startup_failure_texts(std::move(started), expected, "startup_unsupported_cli.png");
  EXPECT_EQ(texts, expected);
  EXPECT_GE(inset, 12) << "the line keeps off the window's edge";
}

// A fresh install on a computer without the daemon program: the window names
// the path it looked at and what to do, with the system's error below.
TEST_F(MeshHeaderWindowTest, WithoutTheDaemonProgramTheWindowSaysWhereItLookedAndWhatToDo) {
  const std::string program(platform::kDefaultDaemonCli);
  if (std::filesystem::exists(program)) GTEST_SKIP() << program << " is installed here";
  startup::StartupResult started = sim_.start_up(program);
  ASSERT_FALSE(started);
  const std::vector<std::string> expected{
      "The mesh daemon program was not found at /usr/libexec/corvanta/corvanta. Install the Corvanta mesh daemon, "
      "or set CORVANTA_CLI to the absolute path of the daemon program.",
      "No such file or directory (os error 2)"};
  auto [texts, inset] = startup_failure_texts(std::move(started), expected, "startup_missing_cli.png");
  EXPECT_EQ(texts, expected);
  EXPECT_GE(inset, 12);
}

}  // namespace
}  // namespace corvanta::app::native
