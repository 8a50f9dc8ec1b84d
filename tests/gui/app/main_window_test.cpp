// The main window as the application runs it: a GTK application whose
// "activate" is the window shell's, its pump fed through the start-up
// channel. With the desktop portal's stand-in the window follows the colour
// scheme; with a workflow that never ends quitting stops at the backstop;
// with the real start-up path over the stand-in daemon a running mesh keeps
// the application alive behind a hidden window until it quits.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "core/base/clock.hpp"
#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/engine/viewer_engine.hpp"
#include "src/app/native/chrome.hpp"
#include "src/app/native/first_activation.hpp"
#include "src/app/native/pump.hpp"
#include "src/app/startup/single_instance.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "tests/support/allocation_counter.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::AppRun;
using testing::screenshot_path;
using testing::shows;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

bool has(GtkWidget* widget, const char* css_class) { return gtk_widget_has_css_class(widget, css_class); }

// The window's own rendering as the user sees it.
struct WindowPixels {
  // Draws the window once, over its whole width and height. The pixels don't follow later changes,
  // so each state to be measured needs a new object.
  explicit WindowPixels(GtkWidget* window) {
    vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(window);
    graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(window)),
                                             static_cast<float>(gtk_widget_get_height(window)));
    pixels = vyx::host::testing::render_pixels(window, node.get(), all);
  }
  // Adds the first three bytes of the pixel, giving 0 to 765. A point outside the image gives -1
  // instead of reading past the pixels.
  int brightness(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return -1;
    const uint8_t* px = pixels.at(x, y);
    return px[0] + px[1] + px[2];
  }
  // The first row from `from` down, a quarter across, that stands out from
  // the rows three above and below it (darker, or lighter on a dark theme):
  // the header bar's bottom border.
  std::optional<int> border_row(int from, bool lighter = false) const {
    const int x = pixels.width / 4;  // clear of the title and the buttons
    // Negated values turn the search for a light line into the search for a dark one: a row of 90
    // between rows of 40 becomes -90, which is below -40 - 10.
    const int sign = lighter ? -1 : 1;
    // Starting at row 3 or lower keeps y - 3 inside the image, and the search stays in the top
    // third: in an image 600 rows high the last row tried is 196.
    for (int y = std::max(from, 3); y + 3 < pixels.height / 3; ++y) {
      const int here = sign * brightness(x, y);
      // The row has to differ from both neighbours by more than 10, so a plain step from one
      // colour to another doesn't count. Between rows of 700, 689 is a border and 690 is not.
      if (here < sign * brightness(x, y - 3) - 10 && here < sign * brightness(x, y + 3) - 10) return y;
    }
    // No row stood out. Callers have to tell this apart from a row number before they compare two
    // results.
    return std::nullopt;
  }
  // A point half across and three fifths down, well below the third that border_row searches, so
  // it samples the page's background and not the header.
  const uint8_t* middle() const { return pixels.at(pixels.width / 2, pixels.height * 3 / 5); }
  vyx::host::testing::Pixels pixels;
};

// GTK is not started here: each test or derived fixture does that itself, once whatever GTK has to
// find at its start is in place.
class MainWindowTest : public ::testing::Test {
 protected:
  // Tests that need a private session bus start it before GTK. No
  // accessibility bus: a test user's bus would start the real one.
  void SetUp() override {
    // Without this, a write to a pipe or socket whose other end has closed would end the whole
    // test process. The 0 in the next call keeps a GTK_A11Y that is already set in the
    // environment.
    ignore_sigpipe();
    ::setenv("GTK_A11Y", "none", 0);
  }
};

// The callback given to run is a small state machine, called on every tick: it returns true to be
// called again and false once it has asked the application to quit.
TEST_F(MainWindowTest, OpensStyledBeforeStartUpFollowsThePortalSchemeAndQuitsAtOnce) {
  // Declared before the portal's process and the control connection, so it is destroyed after both
  // of them and neither outlives its bus.
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess portal = corvanta::testing::start_dbusmock_template("portal_settings.py");
  ASSERT_TRUE(bus.wait_for_name(kPortal));
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  corvanta::testing::BusConnection control(bus.address());
  // Changes the scheme from outside the application, over a connection of the test's own. In the
  // phases below 1 brings the dark class and 0 takes it away again.
  auto set_scheme = [&](uint32_t scheme) {
    control.call(kPortal, kPortalPath, "com.corvanta.Test.SettingsControl", "SetColorScheme",
                 g_variant_new("(u)", scheme));
  };

  AppRun app;
  // Capturing begins before the run, so messages printed while the style sheet loads are caught as
  // well.
  corvanta::testing::StderrCapture errors;
  // Each phase asks for a change and the next one waits for its effect, since a new scheme reaches
  // the window over the bus and not within the same tick.
  enum { Opening, Dark, Light, Quitting } phase = Opening;
  GtkWidget* header = nullptr;
  std::optional<int> light_border;
  bool checked_light = false;
  int dark_ticks = 0;
  int light_ticks = 0;
  bool checked_dark = false;
  const bool finished = app.run([&](GtkWindow* window) {
    if (!shows(window)) return true;
    header = gtk_window_get_titlebar(window);
    GtkWidget* content = gtk_window_get_child(window);
    if (!content) return true;
    switch (phase) {
      case Opening: {
        // Frames count only once the window carries its style class and its content has been given
        // a height; before that there is no layout to measure.
        if (!has(GTK_WIDGET(window), kWindowClass) || gtk_widget_get_height(content) == 0) return true;
        // A few frames for the first full draw.
        if (++light_ticks < 4) return true;
        EXPECT_STREQ(gtk_window_get_title(window), "Corvanta");
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, 560);
        EXPECT_EQ(height, 680);
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_TRUE(has(header, kHeaderClass));
        EXPECT_FALSE(has(GTK_WIDGET(window), kDarkClass));
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("main_window_light.png")));
        // The header bar's bottom border over the sheet's pale blue
        // background, not GTK's neutral grey or white.
        WindowPixels light(GTK_WIDGET(window));
        // Starting half-way down the header keeps the window's top edge from being taken for the
        // border. With a header 40 high the search begins at row 20, and the row found has to be
        // 39 or lower down.
        light_border = light.border_row(gtk_widget_get_height(header) / 2);
        EXPECT_TRUE(light_border && *light_border >= gtk_widget_get_height(header) - 1) << "no header border line";
        const uint8_t* bg = light.middle();
        // The third byte, blue, has to exceed the first, red, by at least 7: 238 against 231
        // passes, while a grey or white with equal channels fails.
        EXPECT_GT(bg[2], bg[0] + 6) << "bluish, not grey: " << int(bg[0]) << "," << int(bg[1]) << "," << int(bg[2]);
        checked_light = true;
        set_scheme(1);
        phase = Dark;
        return true;
      }
      case Dark: {
        // The window and its title bar carry the dark class separately. Waiting for both keeps a
        // half-changed window from being measured.
        if (!has(GTK_WIDGET(window), kDarkClass) || !has(header, kDarkClass)) return true;
        // A few frames for the restyle.
        if (++dark_ticks < 4) return true;
        WindowPixels dark(GTK_WIDGET(window));
        const uint8_t* bg = dark.middle();
        // The sum of the three channels, at most 765, has to stay below 200, an average under 67
        // for each.
        EXPECT_LT(bg[0] + bg[1] + bg[2], 200);
        // The border has to lie on the same row as in the light theme. Without the test of
        // light_border, two searches that both found nothing would compare equal and pass.
        EXPECT_TRUE(light_border && dark.border_row(gtk_widget_get_height(header) / 2, true) == light_border) << "the dark header bar's border is a light line";
        EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path("main_window_dark.png")));
        checked_dark = true;
        set_scheme(0);
        phase = Light;
        return true;
      }
      case Light:
        // Both classes have to go again, which shows that the window follows the scheme back and
        // doesn't just switch to dark once.
        if (has(GTK_WIDGET(window), kDarkClass) || has(header, kDarkClass)) return true;
        // Start-up has not delivered: quitting ends the application at once.
        app.activate_action("quit");
        phase = Quitting;
        return false;
      case Quitting:
        return false;
    }
    return false;
  });
  const std::string stderr_text = errors.text();
  EXPECT_TRUE(finished);
  // These flags show that the checks inside the callback were reached. A run that ended early
  // would otherwise pass without having measured anything.
  EXPECT_TRUE(checked_light);
  EXPECT_TRUE(checked_dark);
  EXPECT_EQ(phase, Quitting);
  EXPECT_EQ(stderr_text.find("corvanta css parse error"), std::string::npos) << stderr_text;
  EXPECT_FALSE(app.relaunch->load());
}

// A workflow whose exit never finishes: no thread serves it.
struct StuckWorkflow {
  // Both ends are kept here, so commands sent to the workflow wait in the channel until a test
  // reads them from channel.second. It has to stay declared before `shared`, whose initializer
  // uses channel.first.
  std::pair<workflow::Sender<workflow::WorkflowCommand>, workflow::Receiver<workflow::WorkflowCommand>> channel =
      workflow::make_channel<workflow::WorkflowCommand>();
  std::shared_ptr<workflow::WorkflowShared> shared =
      std::make_shared<workflow::WorkflowShared>(channel.first, SystemClock::instance(), "/nonexistent", true);

  // Stands in for the loop's publication: what the window reads changes.
  template <typename Change>
  void publish(Change&& change) {
    // Goes through the publication path, so the projection's sequence moves on and the pump's next
    // tick finds something new to take.
    shared->projection.change_as_publication(std::forward<Change>(change));
  }
};

TEST_F(MainWindowTest, AWorkflowThatNeverEndsIsLeftAtTheQuitBackstop) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  StuckWorkflow stuck;
  // The workflow counts as ready before the application gets it, so the quit meets a workflow in
  // normal use and not one still starting.
  stuck.publish([](workflow::WorkflowProjection& p) { p.lifecycle = workflow::Lifecycle::Ready; });
  AppRun app;
  // Sent before the run starts: the channel holds the handle until the pump reads it.
  ASSERT_TRUE(app.startup.send(workflow::make_workflow_handle(stuck.shared)));
  corvanta::testing::StderrCapture errors;
  Steady::time_point quit_at{};
  int ticks = 0;
  const bool finished = app.run([&](GtkWindow* window) {
    // The 40 ms pump takes the workflow within a few of these 50 ms ticks.
    if (!shows(window) || ++ticks < 10) return true;
    // Taken just before the action, so that `took` covers the whole wait for the workflow.
    quit_at = Steady::now();
    app.activate_action("quit");
    return false;
  });
  const auto took = Steady::now() - quit_at;
  const std::string text = errors.text();
  EXPECT_TRUE(finished);
  // Only a lower limit is checked. Nothing serves this workflow, so an earlier end would mean that
  // the quit had not waited for it.
  EXPECT_GE(took, 9s);
  EXPECT_NE(text.find("Quit backstop reached; exiting.\n"), std::string::npos) << text;
  // The workflow was asked to exit once.
  EXPECT_EQ(stuck.shared->state.lock()->lifecycle, workflow::Lifecycle::Exiting);
}

// The pump's ticks by hand, over a shell without an application.
class PumpTicks : public MainWindowTest {
 protected:
  // Puts together by hand the parts that the pump, the close handler and the quit share. The shell
  // and the quit control hold the same runtime slot, and the quit control and the pump state the
  // same intake, so a workflow taken by one of them is seen by the others. No timer runs: a tick
  // happens when a test calls pump_app_events.
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    // Leaves access to the owner alone (0700) before the instance is acquired in this directory.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    auto acquired = startup::acquire_single_instance(runtime_.path());
    // The outcome can also be Activated, when another launch already holds the directory. With a
    // fresh directory for each test, this one is the first.
    ASSERT_TRUE(acquired && std::holds_alternative<std::unique_ptr<startup::SingleInstance>>(*acquired));
    // The test keeps the sending end and plays the start-up worker; the receiving end goes into
    // the intake.
    auto [sender, receiver] = workflow::make_channel<startup::StartupResult>();
    startup_.emplace(std::move(sender));
    RuntimeSlot runtime = std::make_shared<std::optional<workflow::WorkflowHandle>>();
    // There is no application behind the quit control, so the tests read its `quitting` flag and
    // the workflow's state instead of waiting for a main loop to end.
    auto application = std::make_shared<WeakApplication>(nullptr);
    std::shared_ptr<WindowShell> shell = build_main_window_host(runtime, application);
    auto intake = std::make_shared<StartupIntake>(StartupIntake{std::move(receiver), shell});
    quit_ = std::make_shared<QuitControl>(QuitControl{runtime, application, false, intake});
    window_ = gtk_window_new();
    // The pump state takes over the instance, which keeps the directory taken for as long as
    // state_ lives; second_launch depends on that. "work" is the mesh that the pump is expected to
    // select.
    state_ = std::make_unique<PumpState>(PumpState{
        .startup = intake,
        .instance = std::move(std::get<std::unique_ptr<startup::SingleInstance>>(*acquired)),
        .instance_name = "work",
        .shell = shell,
        .quit = quit_,
        .window = vyx::host::WeakWidget(window_),
        .relaunch = std::make_shared<std::atomic<bool>>(false),
    });
  }
  void TearDown() override {
    // The window is missing when an assertion in SetUp failed before it was made; TearDown runs in
    // that case too.
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    MainWindowTest::TearDown();
  }
  // Calls the handler directly, with the address of the shared pointer as its user data. TRUE
  // tells GTK that the close has been dealt with and its default handling must not follow.
  gboolean close_window() { return on_close_request(GTK_WINDOW(window_), &quit_); }
  // Reads what the window was last given to draw, under the view state's lock. It is empty when
  // there is no projection yet or the projection carries no failure; otherwise the result holds
  // the failure's text as its error.
  std::optional<startup::StartupResult> last_failure_shown() {
    std::lock_guard lock(state_->shell->view_context.view_state->mutex);
    const auto& projection = state_->shell->view_context.view_state->snapshot.projection;
    if (!projection || !projection->startup_failure) return std::nullopt;
    return std::unexpected(*projection->startup_failure);
  }
  // Answers whether another launch was told that this one shows its window.
  bool second_launch() {
    std::atomic<bool> activated{false};
    std::thread launch([&] {
      auto outcome = startup::acquire_single_instance(runtime_.path());
      activated = outcome && std::holds_alternative<startup::Activated>(*outcome);
    });
    // The join holds this thread, so no tick runs while the launch waits for its answer. The pump
    // learns of the launch at the next pump_app_events.
    launch.join();
    return activated;
  }

  // First of the members, so the directory is removed after state_ has let go of the instance in
  // it.
  corvanta::testing::TempDir runtime_;
  // Optional because the channel is only made in SetUp.
  std::optional<workflow::Sender<startup::StartupResult>> startup_;
  std::shared_ptr<QuitControl> quit_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<PumpState> state_;
};

TEST_F(PumpTicks, ACloseBeforeTheFirstTickTakesTheStartUpResultAndHidesWhileAStartedDaemonRuns) {
  StuckWorkflow workflow;
  workflow.publish([](workflow::WorkflowProjection& p) {
    p.lifecycle = workflow::Lifecycle::Ready;
    p.owned_daemon_running = true;
  });
  ASSERT_TRUE(startup_->send(workflow::make_workflow_handle(workflow.shared)));
  gtk_widget_set_visible(window_, TRUE);
  // No tick has run, so the close handler has to take the waiting workflow from the intake itself;
  // otherwise it could not know that a started daemon is running.
  EXPECT_TRUE(close_window());
  EXPECT_FALSE(gtk_widget_get_visible(window_)) << "closing hides the window";
  EXPECT_FALSE(quit_->quitting);
  ASSERT_TRUE(state_->shell->runtime->has_value());
  // The hidden window has to be the first thing the workflow hears of: the command read here is
  // the oldest in the channel.
  auto hidden = workflow.channel.second.try_receive();
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(std::holds_alternative<workflow::command::WindowHidden>(*hidden));

  // The pump's ticks tell the window what a close would do.
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_TRUE(gtk_window_get_hide_on_close(GTK_WINDOW(window_)));
  workflow.publish([](workflow::WorkflowProjection& p) { p.owned_daemon_running = false; });
  EXPECT_TRUE(pump_app_events(*state_));
  // One publication and one tick are enough to turn the flag round, so it follows the daemon's
  // state in both directions.
  EXPECT_FALSE(gtk_window_get_hide_on_close(GTK_WINDOW(window_)));
  // With no started daemon running, closing quits.
  EXPECT_TRUE(close_window());
  EXPECT_TRUE(quit_->quitting);
}

TEST_F(PumpTicks, AStartUpFailureShowsInTheWindowAndTheProcessGoesOn) {
  ASSERT_TRUE(startup_->send(std::unexpected(std::string("The daemon program is missing."))));
  EXPECT_TRUE(pump_app_events(*state_));
  std::optional<startup::StartupResult> shown = last_failure_shown();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->error(), "The daemon program is missing.");
  // A failure leaves the runtime slot empty, and the quit below relies on that: there is no
  // workflow whose exit it would have to wait for.
  EXPECT_FALSE(state_->shell->runtime->has_value());
  // A tick that returns true keeps the timer, so the window stays served after the failure.
  EXPECT_TRUE(pump_app_events(*state_));
  // Quitting without a workflow ends at once.
  EXPECT_TRUE(request_quit(*state_->quit));
  EXPECT_TRUE(state_->quit->quitting);
}

TEST_F(PumpTicks, TheNamedMeshIsSelectedOnceAndALaunchDuringQuitRelaunches) {
  StuckWorkflow workflow;
  ASSERT_TRUE(startup_->send(workflow::make_workflow_handle(workflow.shared)));
  // This tick takes the handle, but the projection still has its initial lifecycle, so the mesh's
  // name has to be kept for a later tick.
  EXPECT_TRUE(pump_app_events(*state_));
  ASSERT_TRUE(state_->shell->runtime->has_value());
  EXPECT_FALSE(workflow.channel.second.try_receive().has_value()) << "nothing selected before the workflow is ready";

  // Empties the channel and counts the selections in it, so each call sees only what was sent
  // since the call before. Other commands are read and dropped.
  auto selections = [&] {
    int count = 0;
    while (auto command = workflow.channel.second.try_receive()) {
      if (const auto* select = std::get_if<workflow::command::SelectMesh>(&*command)) {
        EXPECT_EQ(select->mesh_id, "work");
        ++count;
      }
    }
    return count;
  };
  workflow.publish([](workflow::WorkflowProjection& p) { p.lifecycle = workflow::Lifecycle::Ready; });
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_EQ(selections(), 1);
  // An unrelated change gives the pump a new projection to act on; a tick with nothing new would
  // not show that the selection isn't repeated.
  workflow.publish([](workflow::WorkflowProjection& p) { p.page = 2; });
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_EQ(selections(), 0);

  // A second launch while running shows this window; while quitting it
  // asks for a fresh process once the quit completes.
  ASSERT_TRUE(second_launch());
  EXPECT_TRUE(pump_app_events(*state_));
  // A launch that was answered by showing the window must not leave a wish for a new process
  // behind.
  EXPECT_FALSE(state_->relaunch_wanted);
  ASSERT_TRUE(request_quit(*state_->quit));
  ASSERT_TRUE(second_launch());
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_TRUE(state_->relaunch_wanted);
  // The wish is only noted while the workflow is still exiting. The flag that the process reads at
  // its end goes up with the tick that sees the workflow ended, so the new process doesn't start
  // beside the old one.
  EXPECT_FALSE(state_->relaunch->load());
  workflow.publish([](workflow::WorkflowProjection& p) { p.lifecycle = workflow::Lifecycle::Ended; });
  EXPECT_FALSE(pump_app_events(*state_)) << "the finished exit removes the timer";
  EXPECT_TRUE(state_->relaunch->load());
}

// The viewer's services as the start-up worker starts them, in private directories.
startup::StartupServices with_viewer(const workflow::WorkflowHandle& handle, const std::filesystem::path& dir) {
  // The outcome of starting the services is handed on whole, as a value or an error, and the pump
  // decides whether an engine can be built from it.
  return {handle, std::make_shared<startup::ViewerStart>(viewer::start_sleep_watch({dir / "cache", dir / "state"}))};
}

TEST_F(PumpTicks, TheViewerEngineStartsOnceAndItsExitRunsWithTheQuit) {
  StuckWorkflow workflow;
  corvanta::testing::TempDir dir;
  const workflow::WorkflowHandle handle = workflow::make_workflow_handle(workflow.shared);
  ASSERT_TRUE(startup_->send(with_viewer(handle, dir.path())));
  corvanta::testing::StderrCapture errors;
  EXPECT_TRUE(pump_app_events(*state_));
  // The slot belongs to the intake, which the quit control shares; that is how request_quit below
  // reaches the engine.
  ViewerSlot& slot = *state_->startup->viewer;
  ASSERT_TRUE(slot.engine);
  EXPECT_FALSE(slot.pending);
  EXPECT_TRUE(workflow.shared->exit.observer()) << "the workflow's exit waits for the viewer";
  EXPECT_FALSE(poll_viewer_slot_exit(slot)) << "no exit begun";

  // A second engine is refused: the workflow holds one exit waiter.
  auto again = viewer::start_sleep_watch({dir / "cache", dir / "state"});
  // The services themselves do start a second time. What is refused is the engine built on them,
  // because this workflow already has its exit waiter.
  ASSERT_TRUE(again);
  auto second = viewer::start_viewer_engine(std::move(*again), viewer_workflow_notifier(handle));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), viewer::kExitOwnerRefused);

  ASSERT_TRUE(request_quit(*state_->quit));
  // The engine is retired within request_quit itself, before another tick; the rest of its exit
  // needs the ticks that follow.
  EXPECT_EQ(slot.engine->exit_control().state.load(), viewer::kViewerEngineRetired);
  // Nothing ever ends this workflow, so the pump goes on returning true while the engine's exit
  // finishes over several ticks.
  EXPECT_TRUE(corvanta::testing::eventually([&] { return pump_app_events(*state_) && poll_viewer_slot_exit(slot); }));
  // The raised flag is what the workflow's own exit waits for.
  EXPECT_TRUE(slot.engine->exit_waiter()->load());
  const std::string text = errors.text();
  EXPECT_EQ(text.find("Native viewer exit"), std::string::npos) << text;
  EXPECT_EQ(text.find("Remote desktop is unavailable"), std::string::npos) << text;
}

// The 40 ms tick of an idle window: nothing new in the workflow, no viewer
// open, so nothing is copied, built or drawn; the next publication is drawn
// on the next tick.
TEST_F(PumpTicks, ATickWithNothingNewAllocatesNothingAndTheNextProjectionIsDrawn) {
  StuckWorkflow workflow;
  workflow.publish([](workflow::WorkflowProjection& p) { p.lifecycle = workflow::Lifecycle::Ready; });
  // The viewer engine reads a running mesh of many peers.
  {
    workflow::MeshDesktopRow row{.fresh = true, .generation = 1, .desktop_state = workflow::DesktopRowState::Available};
    row.desktop.emplace();
    // With a thousand peers, a tick that copied or rebuilt the list would show clearly in the
    // allocation count.
    for (int i = 0; i < 1000; ++i) {
      control::MeshTargetPeer& peer = row.desktop->peers.edit().emplace_back();
      peer.row.peer_id = "peer-" + std::to_string(i);
      peer.row.online = true;
    }
    row.desktop->status = control::MeshTargetStatus{control::MemberRole::from_word("owner"), 1, true};
    auto viewer = std::make_shared<workflow::ViewerProjection>();
    viewer->desktops.emplace("work", std::move(row));
    (void)workflow.shared->viewer.replace(std::move(viewer));
  }
  corvanta::testing::TempDir dir;
  const workflow::WorkflowHandle handle = workflow::make_workflow_handle(workflow.shared);
  ASSERT_TRUE(startup_->send(with_viewer(handle, dir.path())));
  // Counts the allocations made during one tick; the counter lives only as long as this call.
  const auto tick = [&] {
    corvanta::testing::CountedAllocations counted;
    EXPECT_TRUE(pump_app_events(*state_));
    return counted.count();
  };
  // The first ticks take the workflow, start the viewer engine and draw.
  ASSERT_TRUE(corvanta::testing::eventually([&] { return tick() == 0; }, 30s, 5ms));
  // Without an engine a tick could also allocate nothing, and the zero would say little about a
  // viewer that is running.
  ASSERT_TRUE(state_->startup->viewer->engine);
  // One quiet tick could fall between two pieces of start-up work, so five more in a row have to
  // stay at zero.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(), 0u) << "tick " << i;

  workflow.publish([](workflow::WorkflowProjection& p) { p.page = 2; });
  // Read after the publication, so it is the number that last_rendered has to reach. It differs
  // before the tick and is equal after exactly one.
  const uint64_t published = workflow.shared->projection.sequence();
  EXPECT_NE(state_->last_rendered, published);
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_EQ(state_->last_rendered, published);

  // The engine is taken through its exit before the fixture and the private directories go away.
  ASSERT_TRUE(request_quit(*state_->quit));
  EXPECT_TRUE(corvanta::testing::eventually(
      [&] { return pump_app_events(*state_) && poll_viewer_slot_exit(*state_->startup->viewer); }));
}

TEST_F(PumpTicks, ARefusedEngineIsReportedOnceAndTheApplicationGoesOn) {
  StuckWorkflow workflow;
  corvanta::testing::TempDir dir;
  const workflow::WorkflowHandle handle = workflow::make_workflow_handle(workflow.shared);
  // Another engine's exit waiter is registered already.
  ASSERT_TRUE(workflow::register_exit_observer(handle, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(startup_->send(with_viewer(handle, dir.path())));
  corvanta::testing::StderrCapture errors;
  EXPECT_TRUE(pump_app_events(*state_));
  // The second tick would try the engine again, or print the line again, if the pump had not
  // dropped the refused services.
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_FALSE(state_->startup->viewer->engine);
  // Without an engine there is no viewer exit to report as finished.
  EXPECT_FALSE(poll_viewer_slot_exit(*state_->startup->viewer));
  const std::string text = errors.text();
  const std::string line = "Remote desktop is unavailable: viewer exit owner was already registered or quitting\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The first and the last occurrence are at the same place only when the line is there once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "printed once";
}

TEST_F(PumpTicks, ViewerServicesThatFailedToStartAreReportedAndNoEngineIsBuilt) {
  StuckWorkflow workflow;
  // The workflow starts normally while the viewer's part carries an error, so the two outcomes
  // reach the pump independently.
  auto failed = std::make_shared<startup::ViewerStart>(std::unexpected(IoError::other("no cache directory")));
  ASSERT_TRUE(startup_->send(startup::StartupServices{workflow::make_workflow_handle(workflow.shared), failed}));
  corvanta::testing::StderrCapture errors;
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_FALSE(state_->startup->viewer->engine);
  // No exit waiter is registered, so this workflow's exit doesn't wait for a viewer that was never
  // built.
  EXPECT_FALSE(workflow.shared->exit.observer());
  EXPECT_NE(errors.text().find("Remote desktop is unavailable: no cache directory\n"), std::string::npos);
}

// The updater's relaunch request after an installation: an uninstall step
// holds it back, then it quits for a fresh process; a finished uninstall
// drops it.
TEST_F(PumpTicks, AnUpdaterRelaunchWaitsForAnUninstallStepThenQuitsToRelaunch) {
  StuckWorkflow workflow;
  ASSERT_TRUE(startup_->send(workflow::make_workflow_handle(workflow.shared)));
  // SetUp leaves the pump state without an update controller, so the updater tests add one before
  // their first tick.
  state_->update_controller = update::update_controller_new(nullptr);
  // Writes the workflow's state under its lock and publishes nothing: the pump has to notice the
  // step without a new projection.
  auto set_uninstalling = [&](bool running) { workflow.shared->state.lock()->uninstalling = running; };

  set_uninstalling(true);
  state_->update_controller->lock()->relaunch_requested = true;
  EXPECT_TRUE(pump_app_events(*state_));
  // The request can be taken once. From here on quit_pending alone remembers it, so losing that
  // flag would lose the relaunch.
  EXPECT_FALSE(state_->update_controller->take_relaunch_request()) << "the pump took the request";
  EXPECT_TRUE(state_->quit_pending);
  EXPECT_FALSE(state_->quit->quitting);
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_TRUE(state_->quit_pending) << "still waiting for the step";

  set_uninstalling(false);
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_FALSE(state_->quit_pending);
  EXPECT_TRUE(state_->quit->quitting);
  EXPECT_TRUE(state_->relaunch_wanted);
  // Here the flag is up while the workflow is still exiting; after a launch during a quit it goes
  // up only once the workflow has ended.
  EXPECT_TRUE(state_->relaunch->load());
  EXPECT_EQ(workflow.shared->state.lock()->lifecycle, workflow::Lifecycle::Exiting);
}

TEST_F(PumpTicks, AFinishedUninstallDropsTheUpdatersRelaunch) {
  StuckWorkflow workflow;
  ASSERT_TRUE(startup_->send(workflow::make_workflow_handle(workflow.shared)));
  state_->update_controller = update::update_controller_new(nullptr);
  workflow.shared->state.lock()->uninstalling = true;
  state_->update_controller->lock()->relaunch_requested = true;
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_TRUE(state_->quit_pending);

  // The uninstall is marked as ended while its step still counts as running, so it is the mark and
  // not the end of the step that drops the waiting quit.
  workflow.shared->uninstall.mark_ended();
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_FALSE(state_->quit_pending);
  // Lowering the flag is what lets a waiting quit go ahead in the test before this one. After the
  // drop it must not bring the quit back.
  workflow.shared->state.lock()->uninstalling = false;
  EXPECT_TRUE(pump_app_events(*state_));
  EXPECT_FALSE(state_->quit->quitting);
  EXPECT_FALSE(state_->relaunch->load());
}

// Closing the window while a daemon this application started runs hides it,
// whenever the close comes: at the pump's first tick that shows the daemon
// running, or some time later.
class HiddenWindowTest : public MainWindowTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(HiddenWindowTest, ARunningMeshKeepsTheAppBehindAHiddenWindowUntilQuit) {
  if (::geteuid() == 0) GTEST_SKIP() << "starting a mesh is refused to root";
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
  ASSERT_NE(program, nullptr);
  corvanta::testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  std::filesystem::create_directory(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  // Used twice: to see that the daemon listens, and at the end to see that its socket is gone.
  const std::filesystem::path socket = home / ".corvanta/peer/demo/control.sock";
  {
    // Configures the demo mesh, then stops, so the application starts it.
    corvanta::testing::ChildProcess daemon({program, "mesh", "start", "--instance=demo"}, {{"HOME", home.string()}});
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }
  // Answers HOME alone and reports other variables as unset, so nothing from the tester's own
  // environment moves the paths out of the temporary home.
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  auto [sender, receiver] = workflow::make_channel<startup::StartupResult>();
  // Runs the worker on this thread, so its result is already in the channel when the call returns
  // and try_receive needs no wait.
  startup::startup_worker(std::move(sender), *platform::user_paths(env), program);
  std::optional<startup::StartupResult> result = receiver.try_receive();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");
  // Copied out before the result is moved into the application below. The test goes on reading
  // projections and sending commands through this handle.
  const workflow::WorkflowHandle handle = **result;

  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(*result)));
  corvanta::testing::StderrCapture errors;
  enum { Ready, Starting, Closing, Hidden, Showing, Shown } phase = Ready;
  // Declared outside the callback because it is started in one tick and joined after the run.
  std::thread second_launch;
  std::atomic<bool> second_activated{false};
  Steady::time_point running_at{};
  Steady::time_point quit_at{};
  const bool finished = app.run([&](GtkWindow* window) {
    // Read straight from the workflow on each tick, so it can be newer than the projection that
    // the pump has taken. The Starting phase therefore looks at the window's own flag.
    const workflow::WorkflowProjection now = *workflow::current_projection(handle, std::nullopt);
    switch (phase) {
      case Ready: {
        if (!shows(window) || now.lifecycle != workflow::Lifecycle::Ready || !now.mesh_details.contains("demo")) {
          return true;
        }
        // The action carries the operation id of the projection just read, so the start refers to
        // the state in which the test saw the mesh.
        const OperationToken token = now.mesh_details.at("demo").operation_id;
        EXPECT_TRUE(workflow::submit_workflow_command(
            handle, workflow::MeshAction{"demo", workflow::mesh_action::Start{}, token}));
        phase = Starting;
        return true;
      }
      case Starting:
        // The pump's signal: the projection it took shows the started daemon running.
        if (!gtk_window_get_hide_on_close(window)) return true;
        running_at = Steady::now();
        phase = Closing;
        // Falls through so that a delay of 0 ms closes the window in the same tick that first
        // shows the flag.
        [[fallthrough]];
      case Closing:
        // With 0 ms the elapsed time is never below the limit and the close follows at once; with
        // 500 ms the phase is entered again on later ticks until half a second has passed.
        if (Steady::now() - running_at < GetParam()) return true;
        // A real close request through GTK, unlike the direct call of the handler in PumpTicks, so
        // the handler's connection to the window is tested too.
        gtk_window_close(window);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window))) << "closing hides the window";
        phase = Hidden;
        return true;
      case Hidden:
        // Checked on each tick of this phase, so a window that comes back while the mesh is still
        // starting is noticed.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window))) << "nothing shows the window by itself";
        // The daemon keeps running behind the hidden window until its mesh runs.
        if (!now.owned_daemon_running || !now.mesh_details.at("demo").record.run_state.is_running()) return true;
        // A second launch activates this one and shows its window again.
        second_launch = std::thread([&, runtime = app.runtime_dir()] {
          // Runs beside the main loop, which has to go on ticking to show the window again. The
          // directory is captured by value and the answer goes into an atomic that outlives the
          // thread.
          auto outcome = startup::acquire_single_instance(runtime);
          second_activated = outcome && std::holds_alternative<startup::Activated>(*outcome);
        });
        phase = Showing;
        return true;
      case Showing:
        if (!shows(window)) return true;
        // A lifecycle past Ready would mean that hiding the window had already begun the exit.
        EXPECT_FALSE(now.lifecycle > workflow::Lifecycle::Ready) << "the mesh kept the application running";
        EXPECT_TRUE(now.owned_daemon_running);
        quit_at = Steady::now();
        app.activate_action("quit");
        phase = Shown;
        return false;
      default:
        return false;
    }
  });
  // The thread exists only if the Hidden phase got far enough. One that is still joinable when
  // destroyed would end the process, and second_activated is final only after the join.
  if (second_launch.joinable()) second_launch.join();
  const auto took = Steady::now() - quit_at;
  const std::string text = errors.text();
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Shown) << text;
  EXPECT_TRUE(second_activated);
  // The workflow's exit ends the application, not the backstop.
  EXPECT_EQ(text.find("Quit backstop"), std::string::npos) << text;
  // Printed for information, with no limit on it. What is checked is that the backstop's message
  // is absent.
  std::cout << "the quit took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the daemon this application started is gone";
  EXPECT_FALSE(app.relaunch->load());
}

// Each delay runs as a test of its own, with a new home directory, daemon and application.
INSTANTIATE_TEST_SUITE_P(CloseDelays, HiddenWindowTest, ::testing::Values(0ms, 500ms, 1000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so 500 ms becomes "After500ms".
                           return "After" + std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
}  // namespace corvanta::app::native
