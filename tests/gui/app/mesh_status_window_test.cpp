// The mesh page's status area and membership panel in the running window,
// as the test user over the stand-in daemon: a stopped mesh, one that takes
// its time to start, one whose daemon exits at once, a mesh without other
// devices, and a membership that predates the member list. Start is clicked
// through xdotool; every state leaves a screenshot.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "host/vyx_view.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "tests/support/app_run.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using testing::AppRun;
using testing::screenshot_path;
using testing::shows;

// Set on the window so that xdotool finds it.
constexpr const char* kWindowTitle = "CorvantaMeshStatusTest";
constexpr const char* kStopped = "The mesh daemon is stopped. Press Start to reconnect.";

// What the window's views show and are labelled, depth first.
void collect_views(GtkWidget* widget, const std::function<void(const vyx::host::ViewState&)>& visit) {
  if (VYX_IS_VIEW(widget)) visit(*vyx::host::view_state(VYX_VIEW(widget)));
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collect_views(child, visit);
  }
}

std::vector<std::string> status_window_texts(GtkWindow* window) {
  std::vector<std::string> texts;
  collect_views(gtk_window_get_child(window), [&](const vyx::host::ViewState& state) {
    if (state.text) texts.push_back(state.text->text);
  });
  return texts;
}

bool window_shows_text(GtkWindow* window, const std::string& text) {
  const std::vector<std::string> texts = status_window_texts(window);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The header's run buttons, left to right, by their labels.
std::vector<std::string> run_buttons(GtkWindow* window) {
  std::vector<std::string> labels;
  collect_views(gtk_window_get_child(window), [&](const vyx::host::ViewState& state) {
    if (!state.props.label) return;
    const std::string& label = *state.props.label;
    if (label == "Start" || label == "Stop" || label == "Invite") labels.push_back(label);
  });
  return labels;
}

GtkWidget* view_labelled(GtkWindow* window, const std::string& label) {
  return testing::find_widget(gtk_window_get_child(window), [&](GtkWidget* w) {
    if (!VYX_IS_VIEW(w)) return false;
    auto state = vyx::host::view_state(VYX_VIEW(w));
    return state->props.label && *state->props.label == label && !state->props.disabled;
  });
}

// Clicks the middle of the enabled view labelled `label` with the pointer of the display.
bool click_view(GtkWindow* window, const std::string& label) {
  GtkWidget* view = view_labelled(window, label);
  if (!view) return false;
  return vyx::host::testing::xdotool(
      std::string("search --sync --name '^") + kWindowTitle + "$' mousemove --window %1 " +
      testing::window_point(view, gtk_widget_get_width(view) / 2.0, gtk_widget_get_height(view) / 2.0) +
      " click 1");
}

// One state of the window after another; each step answers whether it is
// done, and the run quits after the last.
using WindowStep = std::function<bool(GtkWindow*)>;

WindowStep wait_for_text(std::string text) {
  return [text](GtkWindow* window) { return window_shows_text(window, text); };
}
WindowStep click(std::string label) {
  return [label](GtkWindow* window) { return click_view(window, label); };
}
// A few frames for the drawing to catch up, then the picture.
WindowStep shoot(std::string name) {
  auto frames = std::make_shared<int>(0);
  return [name, frames](GtkWindow* window) {
    if (++*frames < 4) return false;
    EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path(name.c_str())));
    return true;
  };
}

class MeshStatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ignore_sigpipe();
    ::setenv("GTK_A11Y", "none", 0);
    if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root";
    if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    const char* sim = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(sim, nullptr);
    program_ = sim;
    home_ = dir_.path() / "home";
    std::filesystem::create_directory(home_);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
  }

  // Runs the stand-in's command line to its end.
  void sim(std::vector<std::string> args) {
    std::vector<char*> argv{program_.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "HOME", home_.c_str(), TRUE);
    gint status = -1;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                  &status, &error);
    g_strfreev(env);
    EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (error ? error->message : "exit status");
    if (error) g_error_free(error);
  }

  // The demo mesh, configured by a daemon that then stops, so the window shows it stopped.
  void configure_demo() {
    const std::filesystem::path socket = home_ / ".corvanta/peer/demo/control.sock";
    corvanta::testing::ChildProcess daemon({program_, "mesh", "start", "--instance=demo"}, {{"HOME", home_.string()}});
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket));
  }

  // The real start-up over the stand-in, then the window, through `steps`.
  void run_window(std::vector<WindowStep> steps) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home_.string();
      return std::nullopt;
    };
    auto [sender, receiver] = workflow::make_channel<startup::StartupResult>();
    startup::startup_worker(std::move(sender), *platform::user_paths(env), program_);
    std::optional<startup::StartupResult> result = receiver.try_receive();
    ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");

    AppRun app;
    ASSERT_TRUE(app.startup.send(std::move(*result)));
    size_t at = 0;
    bool focused = false;
    const bool finished = app.run([&](GtkWindow* window) {
      if (!shows(window)) return true;
      if (!focused) {
        // The pointer's clicks land on this window, raised above the others.
        focused = vyx::host::testing::focus_for_keys(window, kWindowTitle);
        EXPECT_TRUE(focused);
        return focused;
      }
      if (at < steps.size() && steps[at](window)) ++at;
      if (at < steps.size()) return true;
      app.activate_action("quit");
      return false;
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(at, steps.size()) << "stuck at step " << at;
  }

  corvanta::testing::TempDir dir_;
  std::filesystem::path home_;
  std::string program_;
};

TEST_F(MeshStatusWindowTest, AStoppedMeshAsksForStartAndAStartingOneSaysSo) {
  configure_demo();
  // The daemon takes its time before it serves.
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"delay_ms":4000}}})", 1);
  std::vector<std::string> stopped_buttons;
  std::vector<std::string> starting_buttons;
  run_window({
      wait_for_text(kStopped),
      [&](GtkWindow* window) {
        stopped_buttons = run_buttons(window);
        EXPECT_FALSE(window_shows_text(window, "No other devices yet. Use Invite to add one."));
        return true;
      },
      shoot("mesh_stopped.png"),
      click("Start"),
      wait_for_text("Starting the mesh daemon…"),
      [&](GtkWindow* window) {
        starting_buttons = run_buttons(window);
        EXPECT_FALSE(window_shows_text(window, kStopped));
        return true;
      },
      shoot("mesh_starting.png"),
  });
  EXPECT_EQ(stopped_buttons, std::vector<std::string>{"Start"});
  EXPECT_EQ(starting_buttons, std::vector<std::string>{"Stop"});
}

TEST_F(MeshStatusWindowTest, AFailedStartShowsItsMessageBesideStartAndStop) {
  configure_demo();
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"start":{"exit_code":1}}})", 1);
  std::vector<std::string> buttons;
  run_window({
      wait_for_text(kStopped),
      click("Start"),
      wait_for_text("The mesh daemon exited immediately."),
      [&](GtkWindow* window) {
        buttons = run_buttons(window);
        EXPECT_FALSE(window_shows_text(window, kStopped));
        return true;
      },
      shoot("mesh_failed_start.png"),
  });
  EXPECT_EQ(buttons, (std::vector<std::string>{"Start", "Stop"}));
}

TEST_F(MeshStatusWindowTest, ARunningMeshWithoutOtherDevicesSuggestsInvite) {
  sim({"mesh", "create", "--instance=solo", "--mesh-name=Solo"});
  // The stand-in lists simulated devices with every mesh it creates: keep only this device.
  const std::filesystem::path members = home_ / ".corvanta/peer/solo/members.bin";
  std::optional<std::string> text = corvanta::testing::read_file(members);
  ASSERT_TRUE(text);
  std::expected<json::Value, json::ParseError> document = json::parse(*text);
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
      wait_for_text("No other devices yet. Use Invite to add one."),
      [&](GtkWindow* window) {
        buttons = run_buttons(window);
        for (const char* line : {kStopped, "Starting the mesh daemon…",
                                 "Rendezvous unavailable — some peer statuses are unknown."}) {
          EXPECT_FALSE(window_shows_text(window, line)) << line;
        }
        return true;
      },
      shoot("mesh_alone.png"),
  });
  EXPECT_EQ(buttons, (std::vector<std::string>{"Invite", "Stop"}));
}

TEST_F(MeshStatusWindowTest, ALegacyMembershipOffersRejoinAndMakeOwner) {
  // A block without a mesh id, and no member list beside it.
  std::filesystem::create_directories(home_ / ".corvanta");
  corvanta::testing::write_file(home_ / ".corvanta/config.toml",
                                "[[peer]]\nname = \"old\"\nmesh_name = \"Old Mesh\"\npassword = \"pw\"\n"
                                "rendezvous_endpoints = [\"corvanta://rendezvous.corvanta-sim.invalid\"]\n");
  std::filesystem::permissions(home_ / ".corvanta/config.toml",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  run_window({
      wait_for_text("This membership predates the member list. Rejoin with an invitation or explicitly make this "
                    "device an owner. Existing privileged daemons require administrator migration."),
      [&](GtkWindow* window) {
        EXPECT_NE(view_labelled(window, "Rejoin…"), nullptr);
        EXPECT_NE(view_labelled(window, "Make owner…"), nullptr);
        return true;
      },
      shoot("mesh_legacy.png"),
  });
}

}  // namespace
}  // namespace corvanta::app::native
