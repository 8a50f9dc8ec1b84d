// The engine's pass as the window shell runs it, with a scripted workflow:
// a desktop-open request against the stand-in daemon opens one real viewer
// window whose picture fills with the remote screen; a second request
// brings the same window forward; closing asks first and "Disconnect" lets
// the host go. Without a daemon: sleep holds requests back and wakes the
// workflow, a missing sleep watch keeps viewers usable, a moved control
// socket drops the request, and a refused admission binds no picture.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"
#include "src/app/native/viewer_window.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/sim_daemon.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::eventually;

size_t count_text(const std::string& text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

int viewer_toplevels() {
  GListModel* toplevels = gtk_window_get_toplevels();
  int count = 0;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    if (gtk_widget_has_css_class(window, app::native::kViewerWindowClass) && gtk_widget_get_visible(window)) ++count;
    g_object_unref(window);
  }
  return count;
}

// Runs what is ready on the main context; frame wakes keep coming while a
// stream runs, so this stops after a bounded number of rounds.
void drain_main_context() {
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// A window that only records what the engine asks of it.
struct RecordingWindow final : ViewerWindowHandle {
  ViewerWindowRequest request;
  int presented = 0;
  bool is_closed = false;
  std::vector<std::function<void()>> hooks;
  std::function<void()> released;  // what a real window's link does on close
  void present() override { ++presented; }
  void refresh() override {}
  void close() override {
    is_closed = true;
    if (released) std::exchange(released, {})();
    for (auto& hook : std::exchange(hooks, {})) hook();
  }
  bool closed() const override { return is_closed; }
  void on_teardown(std::function<void()> hook) override { hooks.push_back(std::move(hook)); }
};

// A real window that reports itself full screen with a given viewport.
struct FullScreenWindow final : ViewerWindowHandle {
  std::shared_ptr<ViewerWindowHandle> inner;
  std::optional<ViewerViewport> offered;
  FullScreenWindow(std::shared_ptr<ViewerWindowHandle> window, ViewerViewport viewport)
      : inner(std::move(window)), offered(viewport) {}
  void present() override { inner->present(); }
  void refresh() override { inner->refresh(); }
  void close() override { inner->close(); }
  bool closed() const override { return inner->closed(); }
  void on_teardown(std::function<void()> hook) override { inner->on_teardown(std::move(hook)); }
  std::optional<ViewerViewport> viewport() const override { return offered; }
};

struct DispatchRun {
  corvanta::testing::TempDir dir;
  std::string mesh_socket = (dir / ".corvanta" / "peer" / "demo" / "control.sock").string();
  std::vector<ViewerOpenAsk> asks;
  std::vector<bool> active;
  int recoveries = 0;
  std::optional<MeshTargetRow> row;
  std::shared_ptr<std::atomic<bool>> waiter;
  std::optional<ViewerEngine> engine;
  DispatchWorkflow workflow;

  void start(std::optional<MeshTargetRow> fed) {
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    row = std::move(fed);
    auto services = start_sleep_watch({dir / "cache", dir / "state"});
    ASSERT_TRUE(services) << services.error().text();
    WorkflowNotifier notifier{
        .register_exit_waiter = [this](std::shared_ptr<std::atomic<bool>> flag) {
          waiter = std::move(flag);
          return true;
        },
        .request_projection = [this](uint64_t) {
          TargetSnapshot snapshot{1, {}, false};
          if (row) snapshot.rows.push_back(*row);
          return snapshot;
        },
    };
    auto started = start_viewer_engine(std::move(*services), notifier);
    ASSERT_TRUE(started) << started.error().text();
    engine.emplace(std::move(*started));
    workflow.take_pending_opens = [this] { return std::exchange(asks, {}); };
    workflow.control_socket_of = [this](std::string_view mesh) -> std::optional<std::string> {
      if (mesh != "demo") return std::nullopt;
      return mesh_socket;
    };
    workflow.set_viewer_active = [this](bool value) { active.push_back(value); };
    workflow.refresh_recovery = [this] { ++recoveries; };
  }
  ViewerEngineState& state() { return *engine->state(); }
  void dispatch() {
    viewer_engine_dispatch(*engine, nullptr, workflow);
    drain_main_context();
  }
  size_t windows() { return state().windows->borrow()->size(); }
  std::shared_ptr<ViewerWindowHandle> window(const HostKey& key) {
    auto table = state().windows->borrow();
    auto found = table->find(key);
    return found == table->end() ? nullptr : found->second;
  }
  void set_sleep(uint8_t value) { (void)platform::set_session_state(*engine->services().sleep, value); }
  void exit() {
    begin_engine_exit(*engine);
    EXPECT_TRUE(eventually([&] { return poll_engine_exit(*engine); }, 30s));
  }
};

MeshTargetRow demo_row(const std::string& peer) {
  return MeshTargetRow{"demo", {1, 1}, true, 1000, control::kMeshStateRunning, testing::demo_mesh_target(peer).target};
}

TEST(ViewerDispatchSim, ARequestOpensOneWindowThatShowsTheScreenAndClosesOnlyThroughThePrompt) {
  testing::SimDaemon sim;
  corvanta::testing::ScopedEnv home("HOME", sim.home.path().c_str());
  const std::filesystem::path journal = sim.home / "journal";
  std::filesystem::create_directories(journal);
  ASSERT_NO_FATAL_FAILURE(sim.start({{"CORVANTA_SIM_FAULTS", R"({"journal":")" + journal.string() + R"("})"}}));
  const std::string peer = sim.peer_with(true);
  auto journal_records = [&](std::string_view kind) {
    std::ifstream in(journal / "desktop.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(kind)) lines.push_back(line);
    }
    return lines;
  };
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row(peer)));
  run.mesh_socket = sim.socket.string();
  run.state().open_window = app::native::open_viewer_window;
  const HostKey key{"demo", peer};
  const ViewerOpenAsk ask{key, sim.socket.string(), "Studio", "Demo Mesh"};

  run.asks = {ask};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.windows() == 1;
  }, 10s, 5ms)) << "the settings load and the window opens";
  auto window = std::dynamic_pointer_cast<app::native::ViewerWindow>(run.window(key));
  ASSERT_TRUE(window);
  EXPECT_STREQ(gtk_window_get_title(window->window()), "Studio");
  GtkWidget* title = gtk_header_bar_get_title_widget(GTK_HEADER_BAR(window->bar()));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(title), "Studio \u2014 Demo Mesh");
  ASSERT_EQ(run.active, std::vector<bool>{true});

  // The remote screen reaches the picture and stays there as live video.
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return gtk_picture_get_paintable(window->picture()) != nullptr && !gtk_widget_get_visible(window->card_layer());
  }, 10s, 5ms)) << "a frame of the live session shows undimmed";

  EXPECT_EQ(journal_records("16 ").size(), 1u) << "one start record";

  // The window's input follows the live session; a host's fence lets go of
  // it only for that session.
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.state().input_routes.at(key).binding != nullptr;
  }, 10s, 5ms)) << "the live session gets an input binding";
  ViewerInputRoute& route = run.state().input_routes.at(key);
  const SessionId session = *route.binding_session;
  route_window_input(run.state(), sink_event::PriorityFence{key, session.token, session.generation + 1, 0, 0});
  EXPECT_NE(binding_capture(*route.binding).release_reason(), release_reason::kHostRequestCause0);
  route_window_input(run.state(), sink_event::PriorityFence{key, session.token, session.generation, 0, 0});
  EXPECT_EQ(binding_capture(*route.binding).release_reason(), release_reason::kHostRequestCause0);
  route_window_input(run.state(), sink_event::PriorityFence{key, session.token, session.generation, 0, 4});
  EXPECT_EQ(binding_capture(*route.binding).release_reason(), release_reason::kHostRequestCause4);
  route_window_input(run.state(), sink_event::PriorityFence{key, session.token, session.generation, 0, 2});
  EXPECT_EQ(binding_capture(*route.binding).release_reason(), release_reason::kHostRequest);

  // Full screen offers the picture's size (the test display has no window
  // manager to grant full screen, so a stand-in reports the viewport).
  auto full_screen = std::make_shared<FullScreenWindow>(window, ViewerViewport{1280, 720, 100});
  run.state().windows->borrow_mut()->at(key) = full_screen;
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return !journal_records("29 ").empty();
  }, 10s, 5ms)) << "a viewport record follows full screen";
  for (int i = 0; i < 3; ++i) run.dispatch();
  const std::vector<std::string> viewports = journal_records("29 ");
  ASSERT_EQ(viewports.size(), 1u);
  EXPECT_EQ(viewports[0], "29 6 050002d00064") << "1280 x 720 at scale 100";
  full_screen->offered.reset();
  run.dispatch();
  EXPECT_FALSE(run.state().owner->host_entry(key) == nullptr);
  run.state().windows->borrow_mut()->at(key) = window;

  // A second request brings the same window forward.
  run.asks = {ask};
  for (int i = 0; i < 3; ++i) run.dispatch();
  EXPECT_EQ(run.window(key), window);
  EXPECT_EQ(viewer_toplevels(), 1);

  // Ctrl+W and the close button ask first; Cancel keeps window and session.
  window->show_disconnect_prompt();
  ASSERT_TRUE(window->prompt());
  GtkWindow* first_prompt = window->prompt();
  window->show_disconnect_prompt();
  EXPECT_EQ(window->prompt(), first_prompt) << "one prompt at a time";
  gtk_dialog_response(GTK_DIALOG(window->prompt()), 1);
  EXPECT_FALSE(window->prompt_open());
  gtk_window_close(window->window());
  drain_main_context();
  ASSERT_TRUE(window->prompt()) << "the close button asks the same";
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(find_session_slot_shared(run.state(), key).has_value());

  // "Disconnect" closes without a second prompt and lets the host go.
  gtk_dialog_response(GTK_DIALOG(window->prompt()), 0);
  drain_main_context();
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(run.windows(), 0u) << "the window left the table at its teardown";
  EXPECT_EQ(viewer_toplevels(), 0);
  EXPECT_EQ(run.state().owner->host_entry(key), nullptr);
  run.dispatch();
  EXPECT_EQ(run.active, (std::vector<bool>{true, false}));
  window.reset();
  run.exit();
}

TEST(ViewerDispatchSim, LogindsSleepEndsTheLiveSessionAndItsWakeStartsANewOne) {
  const char* system_bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!system_bus) GTEST_SKIP() << "needs the private system bus of tests/with-test-env";
  corvanta::testing::BusConnection bus(system_bus);
  corvanta::testing::ChildProcess logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                          std::string(CORVANTA_TESTS_DIR) + "/dbus/corvanta_logind.py"});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.login1", 10s)) << "the logind stand-in did not come up";
  auto prepare_for_sleep = [&](bool starting) {
    bus.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "PrepareForSleep",
             g_variant_new("(b)", starting));
  };

  testing::SimDaemon sim;
  const std::filesystem::path journal = sim.home / "journal";
  std::filesystem::create_directories(journal);
  ASSERT_NO_FATAL_FAILURE(sim.start({{"CORVANTA_SIM_FAULTS", R"({"journal":")" + journal.string() + R"("})"}}));
  const std::string peer = sim.peer_with(true);
  auto start_records = [&] {
    std::ifstream in(journal / "desktop.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with("16 ");
    return count;
  };
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row(peer)));
  run.mesh_socket = sim.socket.string();
  run.state().open_window = [](const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&) {
    return std::make_shared<RecordingWindow>();
  };
  const HostKey key{"demo", peer};
  run.asks = {{key, sim.socket.string(), "Studio", "Demo Mesh"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return start_records() == 1;
  }, 10s, 5ms)) << "the session starts";

  prepare_for_sleep(true);
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.state().suspended;
  }, 10s, 5ms));
  EXPECT_FALSE(find_session_slot_shared(run.state(), key)) << "sleep ends the session";
  EXPECT_EQ(run.windows(), 1u) << "the window stays";

  prepare_for_sleep(false);
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return start_records() == 2;
  }, 10s, 5ms)) << "waking starts a new session";
  EXPECT_FALSE(run.state().suspended);
  EXPECT_EQ(run.recoveries, 1);
  run.exit();
}

TEST(ViewerDispatchSim, SleepHoldsRequestsBackAndWakingAsksTheWorkflowForARefresh) {
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row("peer-a")));
  std::vector<ViewerWindowRequest> opened;
  run.state().open_window = [&](const ViewerWindowRequest& request, const std::shared_ptr<ViewerEngineState>&) {
    opened.push_back(request);
    return std::make_shared<RecordingWindow>();
  };
  const HostKey key{"demo", "peer-a"};

  {
    // Without sleep signals (no logind here) viewers stay usable, said once.
    corvanta::testing::StderrCapture errors;
    run.set_sleep(platform::kSleepUnavailable);
    run.dispatch();
    run.set_sleep(platform::kSleepUnavailable);
    run.dispatch();
    EXPECT_EQ(count_text(errors.text(), kNoSleepFollowText), 1u) << errors.text();
    EXPECT_FALSE(run.state().suspended);
  }

  run.set_sleep(platform::kSleepStarting);
  run.dispatch();
  EXPECT_TRUE(run.state().suspended);
  EXPECT_TRUE(run.state().owner->suspended());
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  for (int i = 0; i < 10; ++i) run.dispatch();
  EXPECT_TRUE(opened.empty()) << "requests while asleep are dropped";
  EXPECT_EQ(run.recoveries, 0);

  run.set_sleep(platform::kSleepResumed);
  run.dispatch();
  EXPECT_FALSE(run.state().suspended);
  EXPECT_EQ(run.recoveries, 1);

  // A request whose instance now resolves elsewhere is dropped; the same
  // request with the current socket opens.
  run.asks = {{key, run.mesh_socket + ".old", "A", "Demo"}};
  for (int i = 0; i < 10; ++i) run.dispatch();
  EXPECT_TRUE(opened.empty());
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return !opened.empty();
  }, 10s, 5ms));
  EXPECT_EQ(opened[0].title, "A");
  EXPECT_EQ(opened[0].subtitle, "Demo");
  EXPECT_NE(opened[0].picture, nullptr);

  // The mesh leaving the rows closes its windows.
  auto window = std::static_pointer_cast<RecordingWindow>(run.window(key));
  ASSERT_TRUE(window);
  run.row.reset();
  run.dispatch();
  EXPECT_TRUE(window->is_closed);
  EXPECT_EQ(run.windows(), 0u);
  run.exit();
}

TEST(ViewerDispatchSim, ANinthHostIsRefusedByTheOwnerOnceAndBindsNoPicture) {
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row("peer-a")));
  int opened = 0;
  run.state().open_window = [&](const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&) {
    ++opened;
    return std::make_shared<RecordingWindow>();
  };
  auto open_settled = [&](const HostKey& key) {
    run.asks = {{key, run.mesh_socket, key.peer_id, "Demo"}};
    return eventually([&] {
      run.dispatch();
      return run.state().pending_opens.entries.empty();
    }, 10s, 5ms);
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(open_settled({"demo", "peer-" + std::to_string(i)}));
  ASSERT_EQ(run.windows(), 8u);
  ASSERT_EQ(opened, 8);

  const HostKey ninth{"demo", "peer-8"};
  corvanta::testing::StderrCapture errors;
  ASSERT_TRUE(open_settled(ninth)) << errors.text();
  for (int i = 0; i < 10; ++i) run.dispatch();
  const std::string text = errors.text();
  EXPECT_EQ(count_text(text, "Native viewer could not open: shared owner admission\n"), 1u) << text;
  EXPECT_EQ(count_text(text, "Native viewer could not open"), 1u) << text;
  EXPECT_EQ(opened, 8);
  EXPECT_EQ(run.state().presenter->picture(ninth), nullptr) << "the picture was released";
  EXPECT_EQ(run.windows(), 8u);
  run.exit();
}

TEST(ViewerDispatchSim, AWindowWhoseMeshChangedWhileOpeningClosesAtOnce) {
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row("peer-a")));
  std::vector<std::shared_ptr<RecordingWindow>> opened;
  bool restart_while_opening = true;
  run.state().open_window = [&](const ViewerWindowRequest& request, const std::shared_ptr<ViewerEngineState>& state) {
    // The mesh comes back as another incarnation while GTK builds the window.
    if (restart_while_opening) run.row->identity = {2, 2};
    opened.push_back(std::make_shared<RecordingWindow>());
    opened.back()->released = [state, request] { release_viewer_host(*state, request.host, request.token); };
    return opened.back();
  };
  const HostKey key{"demo", "peer-a"};
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return !opened.empty();
  }, 10s, 5ms));
  EXPECT_TRUE(opened[0]->is_closed);
  EXPECT_EQ(run.windows(), 0u);

  // Against the current incarnation the window stays, and its route follows it.
  restart_while_opening = false;
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return opened.size() == 2;
  }, 10s, 5ms));
  EXPECT_FALSE(opened[1]->is_closed);
  EXPECT_EQ(run.windows(), 1u);
  ASSERT_TRUE(run.state().input_routes.contains(key));
  EXPECT_TRUE(run.state().input_routes.at(key).picture) << "the confirmed window holds the route";
  run.exit();
}

}  // namespace
}  // namespace corvanta::viewer
