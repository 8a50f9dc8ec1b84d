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
#include "src/app/native/viewer_status_card.hpp"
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
          if (row) snapshot.rows.edit().push_back(*row);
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
    viewer_engine_dispatch(*engine, workflow);
    drain_main_context();
  }
  size_t windows() { return state().tables.windows->borrow()->size(); }
  std::shared_ptr<ViewerWindowHandle> window(const HostKey& key) {
    auto table = state().tables.windows->borrow();
    auto found = table->find(key);
    return found == table->end() ? nullptr : found->second;
  }
  void set_sleep(uint8_t value) { (void)set_session_state(*engine->services().sleep, value); }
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
  run.state().tables.open_window = app::native::open_viewer_window;
  const HostKey key{"demo", peer};
  const ViewerOpenAsk ask{key, sim.socket.string(), "Studio", "Demo Mesh"};

  run.asks = {ask};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.windows() == 1;
  }, 60s, 5ms)) << "the settings load and the window opens";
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
  }, 60s, 5ms)) << "a frame of the live session shows undimmed";

  EXPECT_EQ(journal_records("16 ").size(), 1u) << "one start record";

  // The window's input follows the live session; a host's fence lets go of
  // it only for that session.
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.state().tables.input_routes.at(key).binding != nullptr;
  }, 60s, 5ms)) << "the live session gets an input binding";
  ViewerInputRoute& route = run.state().tables.input_routes.at(key);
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
  run.state().tables.windows->borrow_mut()->at(key) = full_screen;
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return !journal_records("29 ").empty();
  }, 60s, 5ms)) << "a viewport record follows full screen";
  for (int i = 0; i < 3; ++i) run.dispatch();
  const std::vector<std::string> viewports = journal_records("29 ");
  ASSERT_EQ(viewports.size(), 1u);
  EXPECT_EQ(viewports[0], "29 6 050002d00064") << "1280 x 720 at scale 100";
  // Leaving it gives the host back the stream's own size (the start record's 1920 x 1080).
  full_screen->offered.reset();
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return journal_records("29 ").size() == 2;
  }, 60s, 5ms)) << "a viewport record follows leaving full screen";
  EXPECT_EQ(journal_records("29 ")[1], "29 6 078004380064") << "1920 x 1080 at scale 100";
  EXPECT_FALSE(run.state().owner->host_entry(key) == nullptr);
  run.state().tables.windows->borrow_mut()->at(key) = window;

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
  // A system bus of the test's own: sleep heard on the run's shared one would
  // end every other test's live session.
  corvanta::testing::PrivateSystemBus system_bus;
  corvanta::testing::BusConnection bus(system_bus.address());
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
  run.state().tables.open_window = [](const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&) {
    return std::make_shared<RecordingWindow>();
  };
  const HostKey key{"demo", peer};
  run.asks = {{key, sim.socket.string(), "Studio", "Demo Mesh"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return start_records() == 1;
  }, 60s, 5ms)) << "the session starts";

  prepare_for_sleep(true);
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.state().sleep.suspended();
  }, 60s, 5ms));
  EXPECT_FALSE(find_session_slot_shared(run.state(), key)) << "sleep ends the session";
  EXPECT_EQ(run.windows(), 1u) << "the window stays";

  prepare_for_sleep(false);
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return start_records() == 2;
  }, 60s, 5ms)) << "waking starts a new session";
  EXPECT_FALSE(run.state().sleep.suspended());
  EXPECT_EQ(run.recoveries, 1);
  run.exit();
}

TEST(ViewerDispatchSim, SleepHoldsRequestsBackAndWakingAsksTheWorkflowForARefresh) {
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row("peer-a")));
  std::vector<ViewerWindowRequest> opened;
  run.state().tables.open_window = [&](const ViewerWindowRequest& request, const std::shared_ptr<ViewerEngineState>&) {
    opened.push_back(request);
    return std::make_shared<RecordingWindow>();
  };
  const HostKey key{"demo", "peer-a"};

  {
    // Without sleep signals (no logind here) viewers stay usable, said once.
    corvanta::testing::StderrCapture errors;
    run.set_sleep(kSleepUnavailable);
    run.dispatch();
    run.set_sleep(kSleepUnavailable);
    run.dispatch();
    EXPECT_EQ(count_text(errors.text(), kNoSleepFollowText), 1u) << errors.text();
    EXPECT_FALSE(run.state().sleep.suspended());
  }

  run.set_sleep(kSleepStarting);
  run.dispatch();
  EXPECT_TRUE(run.state().sleep.suspended());
  EXPECT_TRUE(run.state().owner->suspended());
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  for (int i = 0; i < 10; ++i) run.dispatch();
  EXPECT_TRUE(opened.empty()) << "requests while asleep are dropped";
  EXPECT_EQ(run.recoveries, 0);

  run.set_sleep(kSleepResumed);
  run.dispatch();
  EXPECT_FALSE(run.state().sleep.suspended());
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
  }, 60s, 5ms));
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
  run.state().tables.open_window = [&](const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&) {
    ++opened;
    return std::make_shared<RecordingWindow>();
  };
  auto open_settled = [&](const HostKey& key) {
    run.asks = {{key, run.mesh_socket, key.peer_id, "Demo"}};
    return eventually([&] {
      run.dispatch();
      return run.state().opens.pending_opens.entries.empty();
    }, 60s, 5ms);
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
  run.state().tables.open_window = [&](const ViewerWindowRequest& request,
                                       const std::shared_ptr<ViewerEngineState>& state) {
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
  }, 60s, 5ms));
  EXPECT_TRUE(opened[0]->is_closed);
  EXPECT_EQ(run.windows(), 0u);

  // Against the current incarnation the window stays, and its route follows it.
  restart_while_opening = false;
  run.asks = {{key, run.mesh_socket, "A", "Demo"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return opened.size() == 2;
  }, 60s, 5ms));
  EXPECT_FALSE(opened[1]->is_closed);
  EXPECT_EQ(run.windows(), 1u);
  ASSERT_TRUE(run.state().tables.input_routes.contains(key));
  EXPECT_TRUE(run.state().tables.input_routes.at(key).picture) << "the confirmed window holds the route";
  run.exit();
}

// Warnings and criticals abort while it lives, as under G_DEBUG=fatal-warnings
// (which sets the same mask): a prompt outliving its window is caught where
// GLib reports it.
struct FatalWarnings {
  GLogLevelFlags before = g_log_set_always_fatal(
      GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  ~FatalWarnings() { g_log_set_always_fatal(before); }
};

// Every way a window with its prompt open goes away takes the prompt first
// and says nothing: its "Disconnect", the close button's prompt answered, the
// host's mesh leaving, GTK destroying the window, and the viewer's exit.
TEST(ViewerDispatchSim, EveryCloseOfAWindowWithItsPromptOpenIsQuiet) {
  DispatchRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(demo_row("peer-a")));
  run.state().tables.open_window = app::native::open_viewer_window;
  FatalWarnings fatal;
  corvanta::testing::StderrCapture errors;
  int opened = 0;
  // A new window (of a new host each time) with its disconnect prompt shown.
  auto prompted_window = [&] {
    const HostKey key{"demo", "peer-" + std::to_string(opened++)};
    run.asks = {{key, run.mesh_socket, key.peer_id, "Demo"}};
    std::shared_ptr<app::native::ViewerWindow> window;
    EXPECT_TRUE(eventually([&] {
      run.dispatch();
      window = std::dynamic_pointer_cast<app::native::ViewerWindow>(run.window(key));
      return window != nullptr;
    }, 60s, 5ms));
    if (!window) return std::pair{key, window};
    window->show_disconnect_prompt();
    EXPECT_TRUE(window->prompt());
    return std::pair{key, window};
  };
  auto gone = [&](const HostKey& key, std::weak_ptr<app::native::ViewerWindow> weak) {
    return eventually([&] {
      run.dispatch();
      return !run.window(key) && weak.expired();
    }, 30s, 5ms);
  };

  {
    auto [key, window] = prompted_window();
    ASSERT_TRUE(window);
    GtkDialog* prompt = GTK_DIALOG(window->prompt());
    std::weak_ptr<app::native::ViewerWindow> weak = window;
    window.reset();
    gtk_dialog_response(prompt, 0);
    EXPECT_TRUE(gone(key, weak)) << "Disconnect";
  }
  {
    auto [key, window] = prompted_window();
    ASSERT_TRUE(window);
    gtk_dialog_response(GTK_DIALOG(window->prompt()), 1);  // Cancel
    EXPECT_FALSE(window->prompt_open());
    gtk_window_close(window->window());  // the close button asks again
    drain_main_context();
    ASSERT_TRUE(window->prompt());
    GtkDialog* prompt = GTK_DIALOG(window->prompt());
    std::weak_ptr<app::native::ViewerWindow> weak = window;
    window.reset();
    gtk_dialog_response(prompt, 0);
    EXPECT_TRUE(gone(key, weak)) << "the close button's prompt";
  }
  {
    auto [key, window] = prompted_window();
    ASSERT_TRUE(window);
    std::weak_ptr<app::native::ViewerWindow> weak = window;
    gtk_window_destroy(window->window());
    window.reset();
    EXPECT_TRUE(gone(key, weak)) << "GTK destroying the window";
  }
  {
    auto [key, window] = prompted_window();
    ASSERT_TRUE(window);
    std::weak_ptr<app::native::ViewerWindow> weak = window;
    window.reset();
    const std::optional<MeshTargetRow> row = std::exchange(run.row, std::nullopt);
    EXPECT_TRUE(gone(key, weak)) << "the host's mesh leaving";
    run.row = row;
  }
  {
    auto [key, window] = prompted_window();
    ASSERT_TRUE(window);
    std::weak_ptr<app::native::ViewerWindow> weak = window;
    window.reset();
    run.exit();
    drain_main_context();
    EXPECT_TRUE(weak.expired()) << "the viewer's exit";
  }
  EXPECT_EQ(viewer_toplevels(), 0);
  const std::string text = errors.text();
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
}

// The status card of a real window over the stand-in daemon, whose script
// shapes the host's answer: a window open on the host "Studio".
struct CardRun {
  testing::SimDaemon sim;
  std::filesystem::path journal = sim.home / "journal";
  std::string peer;
  DispatchRun run;
  HostKey key;
  std::shared_ptr<app::native::ViewerWindow> window;

  // `desktop`: the script's "desktop" object, or empty.
  void open(const std::string& desktop) {
    std::filesystem::create_directories(journal);
    std::string script = R"({"journal":")" + journal.string() + "\"";
    if (!desktop.empty()) script += R"(,"desktop":)" + desktop;
    script += "}";
    ASSERT_NO_FATAL_FAILURE(sim.start({{"CORVANTA_SIM_FAULTS", script}}));
    peer = sim.peer_with(true);
    key = HostKey{"demo", peer};
    ASSERT_NO_FATAL_FAILURE(run.start(demo_row(peer)));
    run.mesh_socket = sim.socket.string();
    run.state().tables.open_window = app::native::open_viewer_window;
    run.asks = {{key, sim.socket.string(), "Studio", "Demo Mesh"}};
    ASSERT_TRUE(eventually([&] {
      run.dispatch();
      return run.windows() == 1;
    }, 60s, 5ms));
    window = std::dynamic_pointer_cast<app::native::ViewerWindow>(run.window(key));
    ASSERT_TRUE(window);
  }
  size_t journal_count(std::string_view needle, bool prefix) {
    std::ifstream in(journal / "desktop.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      count += prefix ? line.starts_with(needle) : line.find(needle) != std::string::npos;
    }
    return count;
  }
  size_t desktop_requests() { return journal_count(R"("method":"desktop")", false); }
  size_t start_records() { return journal_count("16 ", true); }
  const std::optional<desktop::StatusCard>& card() { return window->status_card().shown(); }
  // Dispatches until the card's title is `title`.
  bool card_titled(const std::string& title, std::chrono::seconds limit = 20s) {
    return eventually([&] {
      run.dispatch();
      return card() && card()->title == title;
    }, limit, 5ms);
  }
  std::vector<GtkWidget*> card_buttons() {
    std::vector<GtkWidget*> buttons;
    GtkWidget* box = window->status_card().card_box();
    GtkWidget* actions = box ? gtk_widget_get_last_child(box) : nullptr;
    if (!actions || !gtk_widget_has_css_class(actions, "cv-actions")) return buttons;
    for (GtkWidget* b = gtk_widget_get_first_child(actions); b; b = gtk_widget_get_next_sibling(b)) buttons.push_back(b);
    return buttons;
  }
  bool shows_frames() {
    return gtk_picture_get_paintable(window->picture()) != nullptr && !gtk_widget_get_visible(window->card_layer());
  }
  void finish() {
    window.reset();
    run.exit();
  }
};

std::string prompt_property(GtkWindow* prompt, const char* name) {
  gchar* value = nullptr;
  g_object_get(prompt, name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

std::vector<std::string> card_labels(const desktop::StatusCard& card) {
  std::vector<std::string> labels;
  for (const desktop::StatusAction& action : card.actions) labels.push_back(action.label);
  return labels;
}

TEST(ViewerCardSim, ARefusedOpenSaysNotAllowedAndTryAgainAsksTheHostAgain) {
  CardRun c;
  ASSERT_NO_FATAL_FAILURE(c.open(R"({"reply":"refused","code":"refused"})"));
  ASSERT_TRUE(c.card_titled("Not Allowed"));
  EXPECT_EQ(c.card()->message, "Studio declined the connection.");
  EXPECT_EQ(c.card()->badge, "triangle");
  EXPECT_EQ(c.card()->tone, 2);
  EXPECT_FALSE(c.card()->busy);
  ASSERT_EQ(card_labels(*c.card()), std::vector<std::string>{"Try Again"});
  EXPECT_FALSE(c.card()->actions[0].refusal) << *c.card()->actions[0].refusal;
  EXPECT_TRUE(gtk_widget_has_css_class(c.window->status_card().symbol_box(), "red"));
  EXPECT_TRUE(gtk_widget_get_visible(c.window->card_layer()));
  EXPECT_EQ(gtk_picture_get_paintable(c.window->picture()), nullptr);
  const std::vector<GtkWidget*> buttons = c.card_buttons();
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_TRUE(gtk_widget_has_css_class(buttons[0], "teal"));
  EXPECT_TRUE(gtk_widget_get_sensitive(buttons[0]));

  const size_t before = c.desktop_requests();
  EXPECT_GE(before, 1u);
  g_signal_emit_by_name(buttons[0], "clicked");
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return c.desktop_requests() > before;
  }, 60s, 5ms)) << "Try Again asks the host again";
  EXPECT_TRUE(c.card_titled("Not Allowed")) << "and it says no again";
  c.finish();
}

TEST(ViewerCardSim, OpeningThisComputerSaysSoAndOffersTryAgain) {
  CardRun c;
  ASSERT_NO_FATAL_FAILURE(c.open(R"({"reply":"refused","code":"self"})"));
  ASSERT_TRUE(c.card_titled("This is this computer"));
  EXPECT_EQ(c.card()->message, "Choose another device to view.");
  EXPECT_EQ(c.card()->badge, "laptop");
  ASSERT_EQ(card_labels(*c.card()), std::vector<std::string>{"Try Again"});
  EXPECT_TRUE(c.card()->actions[0].primary);
  EXPECT_FALSE(c.card()->actions[0].refusal);
  c.finish();
}

TEST(ViewerCardSim, AStalledStreamSpinsUntilFramesArrive) {
  CardRun c;
  ASSERT_NO_FATAL_FAILURE(c.open(R"({"actions":[{"at_frame":0,"action":"stall","ms":3000}]})"));
  ASSERT_TRUE(c.card_titled("Connecting to Studio…"));
  EXPECT_TRUE(c.card()->busy);
  GtkWidget* head = gtk_widget_get_first_child(c.window->status_card().card_box());
  EXPECT_TRUE(GTK_IS_SPINNER(head));
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return c.shows_frames();
  }, 30s, 5ms)) << "the frames after the stall";
  EXPECT_FALSE(c.card());
  c.finish();
}

// The host hands its screen to another viewer; taking it back asks first.
TEST(ViewerCardSim, ATakenOverSessionIsTakenBackOnlyThroughThePrompt) {
  CardRun c;
  // Every session the host grants ends this way, so the one taken back shows
  // its frames for four seconds before it is handed over again.
  ASSERT_NO_FATAL_FAILURE(c.open(R"({"actions":[{"at_ms":4000,"action":"end","reason":14}]})"));
  ASSERT_TRUE(c.card_titled("Session Taken Over", 30s));
  EXPECT_EQ(c.card()->message, "Another device took over the screen of Studio.");
  // Until the ended session's decoder acknowledges its clear, Take Over is
  // refused (and Try Again offered beside it); then it stands alone.
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return card_labels(*c.card()) == std::vector<std::string>{"Take Over…"};
  }, 60s, 5ms)) << card_labels(*c.card()).size();
  EXPECT_FALSE(c.card()->actions[0].refusal) << *c.card()->actions[0].refusal;
  EXPECT_EQ(c.start_records(), 1u);

  std::vector<GtkWidget*> buttons = c.card_buttons();
  ASSERT_EQ(buttons.size(), 1u);
  g_signal_emit_by_name(buttons[0], "clicked");
  GtkWindow* prompt = c.window->prompt();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt_property(prompt, "text"), "Take over Studio?");
  EXPECT_EQ(prompt_property(prompt, "secondary-text"),
            "Someone else is viewing Studio. Taking over ends their session.");
  c.window->show_disconnect_prompt();
  EXPECT_EQ(c.window->prompt(), prompt) << "one prompt at a time";

  gtk_dialog_response(GTK_DIALOG(prompt), 1);
  drain_main_context();
  EXPECT_FALSE(c.window->prompt_open());
  for (int i = 0; i < 20; ++i) c.run.dispatch();
  EXPECT_EQ(c.card()->title, "Session Taken Over") << "Cancel keeps the card";
  EXPECT_EQ(c.start_records(), 1u);

  g_signal_emit_by_name(c.card_buttons()[0], "clicked");
  ASSERT_TRUE(c.window->prompt());
  gtk_dialog_response(GTK_DIALOG(c.window->prompt()), GTK_RESPONSE_DELETE_EVENT);
  drain_main_context();
  EXPECT_FALSE(c.window->prompt_open()) << "closing the prompt cancels";
  EXPECT_EQ(c.start_records(), 1u);

  g_signal_emit_by_name(c.card_buttons()[0], "clicked");
  ASSERT_TRUE(c.window->prompt());
  gtk_dialog_response(GTK_DIALOG(c.window->prompt()), 0);
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return c.start_records() == 2 && c.shows_frames();
  }, 120s, 5ms)) << "Take Over starts a new session whose frames show: start records " << c.start_records() << ", "
                << (c.card() ? c.card()->title : "no card");
  c.finish();
}

// The decoder gives up on a sound stream as it does when the display keeps
// every frame for three seconds (`DeviceLost`): this computer's media path
// ended the session, so it starts again by itself, twice within a minute;
// the third time the card says the video stopped here, not on the host, and
// "Try Again" starts it again.
TEST(ViewerCardSim, ASessionThisComputersVideoEndedStartsAgainByItselfAndThenSaysSo) {
  CardRun c;
  ASSERT_NO_FATAL_FAILURE(c.open(""));
  std::vector<std::string> titles;  // every card shown meanwhile
  auto live_after = [&](size_t starts) {
    return eventually([&] {
      c.run.dispatch();
      if (c.card() && (titles.empty() || titles.back() != c.card()->title)) titles.push_back(c.card()->title);
      return c.start_records() >= starts && c.shows_frames();
    }, 120s, 5ms);
  };
  ASSERT_TRUE(live_after(1));
  // What the media worker reports for the host's current binding when its
  // decoder loses the device.
  auto decoder_lost = [&] {
    const std::optional<MediaBinding> binding = c.run.state().presenter->viewer_binding(c.key);
    ASSERT_TRUE(binding);
    const std::shared_ptr<MediaShared>& media = c.run.state().media->shared();
    const uint64_t generation = media->with_state([&](MediaShared::State& state, auto&) {
      auto found = state.entries.find(c.key);
      return found == state.entries.end() ? uint64_t{0} : found->second.reset_generation;
    });
    media->report_media_failure(c.key, *binding, generation, decoder_code(DecoderError::DeviceLost));
  };

  for (size_t restarted = 2; restarted <= 3; ++restarted) {
    decoder_lost();
    EXPECT_TRUE(live_after(restarted)) << "restart " << restarted - 1 << ": start records " << c.start_records();
  }
  for (const std::string& title : titles) EXPECT_NE(title, "Restart Needed");

  decoder_lost();
  ASSERT_TRUE(c.card_titled("Video Stopped", 30s)) << (c.card() ? c.card()->title : "no card");
  EXPECT_EQ(c.card()->message, "The video decoder on this computer stopped. Try again.");
  EXPECT_EQ(card_labels(*c.card()), std::vector<std::string>{"Try Again"});
  for (int i = 0; i < 20; ++i) c.run.dispatch();
  EXPECT_EQ(c.start_records(), 3u) << "no third restart within the minute";
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return !c.card()->actions.empty() && !c.card()->actions[0].refusal;
  }, 30s, 5ms)) << "once the decoder acknowledged its clear";
  g_signal_emit_by_name(c.card_buttons().at(0), "clicked");
  EXPECT_TRUE(live_after(4)) << "Try Again";
  c.finish();
}

// The mesh's row going through stopped and daemon-down states while a
// window is open: the card says so, and the running mesh brings frames back
// in the same window.
TEST(ViewerCardSim, AStoppedMeshIsWaitedForAndItsReturnBringsFramesBack) {
  CardRun c;
  ASSERT_NO_FATAL_FAILURE(c.open(""));
  ASSERT_TRUE(eventually([&] {
    c.run.dispatch();
    return c.shows_frames();
  }, 60s, 5ms));

  c.run.row->mesh_state = control::kMeshStateDaemonDown;
  ASSERT_TRUE(c.card_titled("Waiting for this mesh…"));
  EXPECT_EQ(c.card()->message, "The session resumes when the mesh is running again.");
  EXPECT_TRUE(c.card()->busy);
  EXPECT_EQ(gtk_picture_get_paintable(c.window->picture()), nullptr);

  c.run.row->mesh_state = 0;
  ASSERT_TRUE(c.card_titled("This mesh is stopped"));
  ASSERT_EQ(card_labels(*c.card()), std::vector<std::string>{"Start Mesh"});
  const std::vector<GtkWidget*> buttons = c.card_buttons();
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_FALSE(gtk_widget_get_sensitive(buttons[0]));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(buttons[0]),
               "This app attaches to existing daemons and does not start or restart them.");
  // Refreshes with the same card add no widget.
  GtkWidget* box = c.window->status_card().card_box();
  c.window->refresh();
  c.window->refresh();
  EXPECT_EQ(c.window->status_card().card_box(), box);
  EXPECT_EQ(gtk_widget_get_first_child(c.window->card_layer()), gtk_widget_get_last_child(c.window->card_layer()));
  // A click that reaches a refused button does nothing.
  c.window->card_action(2);
  EXPECT_TRUE(c.run.state().owner->host_entry(c.key)) << "the host stays";

  c.run.row->mesh_state = control::kMeshStateRunning;
  EXPECT_TRUE(eventually([&] {
    c.run.dispatch();
    return c.shows_frames();
  }, 30s, 5ms)) << "frames return in the same window";
  EXPECT_EQ(c.run.window(c.key), c.window);
  c.finish();
}

}  // namespace
}  // namespace corvanta::viewer
