// The viewer engine against the workflow's published rows of a large mesh, as
// the window shell wires them: every pass reads the rows through the
// workflow's notifier, an unchanged publication is handed back as the very
// same rows, and a viewer open on one peer still follows that peer when a
// refresh reports it gone.

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/core/host_access.hpp"
#include "desktop/platform/engine/viewer_dispatch.hpp"
#include "src/app/startup/viewer_link.hpp"
#include "src/app/workflow/projection_publish.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "src/app/workflow/workflow_test_support.hpp"
#include "tests/support/allocation_counter.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::eventually;

constexpr size_t kPeers = 10000;
constexpr size_t kViewed = 4321;
const char* const kMesh = "mesh-a";
const char* const kSocket = "/run/none/control.sock";

std::string peer_id(size_t index) { return "peer-" + std::to_string(index); }

// The mesh's desktop record as a refresh leaves it: every peer online over a
// direct link and sharing its desktop with members, this device the owner.
control::MeshTarget large_mesh() {
  control::MeshTarget mesh;
  std::vector<control::MeshTargetPeer>& peers = mesh.peers.edit();
  peers.reserve(kPeers);
  for (size_t i = 0; i < kPeers; ++i) {
    control::MeshTargetPeer& peer = peers.emplace_back();
    peer.row.peer_id = peer_id(i);
    peer.row.online = true;
    peer.row.link = control::LinkKind::from_word("direct");
    peer.row.access = control::TextMap{{"desktop", "member"}};
    peer.label = "Device " + std::to_string(i);
  }
  mesh.status = control::MeshTargetStatus{control::MemberRole::from_word("owner"), 1, true};
  return mesh;
}

// A window that only records that it was asked for.
struct QuietWindow final : ViewerWindowHandle {
  bool is_closed = false;
  std::vector<std::function<void()>> hooks;
  void present() override {}
  void refresh() override {}
  void close() override {
    is_closed = true;
    for (auto& hook : std::exchange(hooks, {})) hook();
  }
  bool closed() const override { return is_closed; }
  void on_teardown(std::function<void()> hook) override { hooks.push_back(std::move(hook)); }
};

// The workflow's shared state with the mesh's rows published as a refresh
// of `generation` left them, and the engine reading them through the
// window shell's notifier.
struct RowsRun {
  corvanta::testing::TempDir dir;
  ManualClock clock;
  std::pair<app::workflow::Sender<app::workflow::WorkflowCommand>, app::workflow::Receiver<app::workflow::WorkflowCommand>>
      channel = app::workflow::make_channel<app::workflow::WorkflowCommand>();
  std::shared_ptr<app::workflow::WorkflowShared> shared =
      std::make_shared<app::workflow::WorkflowShared>(channel.first, clock, dir.path(), true);
  std::shared_ptr<app::workflow::testing::FakeServices> services =
      std::make_shared<app::workflow::testing::FakeServices>();
  app::workflow::WorkflowHandle handle = app::workflow::make_workflow_handle(shared);
  std::optional<ViewerEngine> engine;
  std::vector<ViewerOpenAsk> asks;
  DispatchWorkflow workflow;

  RowsRun() { shared->services = services; }
  ~RowsRun() {
    if (!engine) return;
    begin_engine_exit(*engine);
    EXPECT_TRUE(eventually([&] { return poll_engine_exit(*engine); }, 30s));
  }

  // What a refresh of the mesh publishes: the model's state and the
  // refresh's result agree, so the row counts as fresh.
  void publish(control::MeshTarget record, uint64_t generation) {
    app::MeshDesktopState state;
    state.variant = app::kDesktopAvailableVariant;
    state.record = std::move(record);
    state.identity.value = 1;
    state.daemon_running = true;
    app::workflow::testing::listed_mesh(*services, kMesh).desktop = state;
    shared->state.lock()->refresh_results.insert_or_assign(kMesh, app::workflow::RefreshResult{state, generation, 0});
    app::workflow::publish_build(*shared, app::workflow::build_projection(*shared));
  }

  void start() {
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    auto started_services = start_sleep_watch({dir / "cache", dir / "state"});
    ASSERT_TRUE(started_services) << started_services.error().text();
    auto started = start_viewer_engine(std::move(*started_services), app::startup::viewer_workflow_notifier(handle));
    ASSERT_TRUE(started) << started.error().text();
    engine.emplace(std::move(*started));
    state().tables.open_window = [](const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&) {
      return std::make_shared<QuietWindow>();
    };
    workflow.take_pending_opens = [this] { return std::exchange(asks, {}); };
    workflow.control_socket_of = [](std::string_view) -> std::optional<std::string> { return kSocket; };
    workflow.set_viewer_active = [](bool) {};
    workflow.refresh_recovery = [] {};
  }
  ViewerEngineState& state() { return *engine->state(); }
  void dispatch() {
    viewer_engine_dispatch(*engine, workflow);
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  // The host as the engine judges it from the rows it was last fed.
  desktop::HostStatus status_of(const HostKey& host) {
    auto owner = state().cells->owner.borrow();
    const HostEntry* entry = (*owner)->host_entry(host);
    if (!entry || !entry->target) return {};
    return desktop::viewer_host_status(&*entry->target, host.peer_id, entry->target_applied, true, false, false);
  }
};

TEST(ViewerRows, AnUnchangedPublicationIsReadAsTheSameRowsAndANewOneAsNewRows) {
  RowsRun run;
  run.publish(large_mesh(), 1);
  const WorkflowNotifier notifier = app::startup::viewer_workflow_notifier(run.handle);
  const TargetSnapshot first = notifier.request_projection(0);
  ASSERT_EQ(first.rows.size(), 1u);
  ASSERT_TRUE(first.rows[0].record);
  EXPECT_EQ(first.rows[0].record->peers.size(), kPeers);
  EXPECT_TRUE(notifier.request_projection(0).rows.shares(first.rows)) << "nothing new: nothing read again";

  run.publish(large_mesh(), 2);
  const TargetSnapshot second = notifier.request_projection(0);
  EXPECT_FALSE(second.rows.shares(first.rows));
  EXPECT_EQ(second.rows[0].generation, 2u);
}

// An idle engine (no viewer, nothing asked) does nothing on a pass that
// finds the very rows it fed last: no copy, no allocation. A new
// publication is fed on the next pass.
TEST(ViewerRows, APassWithNothingNewAllocatesNothingAndANewPublicationIsFed) {
  RowsRun run;
  run.publish(large_mesh(), 1);
  ASSERT_NO_FATAL_FAILURE(run.start());
  const auto quiet_pass = [&] {
    corvanta::testing::CountedAllocations counted;
    viewer_engine_dispatch(*run.engine, run.workflow);
    return counted.count();
  };
  // The first passes feed the rows and tell the workflow the viewer is idle.
  ASSERT_TRUE(eventually([&] { return quiet_pass() == 0; }, 10s, 5ms));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(quiet_pass(), 0u) << "pass " << i;

  control::MeshTarget changed = large_mesh();
  changed.peers.edit()[kViewed].row.online = false;
  run.publish(changed, 2);
  run.dispatch();
  ASSERT_TRUE(run.state().feed.fed());
  ASSERT_EQ(run.state().feed.fed()->rows.size(), 1u);
  const std::optional<control::MeshTarget>& fed = run.state().feed.fed()->rows[0].record;
  ASSERT_TRUE(fed);
  EXPECT_TRUE(fed->peers.shares(changed.peers)) << "the new rows are fed, not a copy of them";
  EXPECT_EQ(run.state().feed.fed()->rows[0].generation, 2u);
}

// A pass skips its work only while every owner is at rest and nothing moved
// since the last pass: any one thing under way makes the next pass run (a
// pass at work asks for the application, an idle one does not).
TEST(ViewerRows, APassRunsOnceAnyOwnerIsNoLongerAtRest) {
  const HostKey host{kMesh, peer_id(1)};
  const std::pair<const char*, std::function<void(RowsRun&)>> cases[] = {
      {"the sleep moved", [](RowsRun& run) { (void)set_session_state(*run.engine->services().sleep, kSleepUnknown); }},
      {"a new publication", [](RowsRun& run) { run.publish(control::MeshTarget{}, 2); }},
      {"the workflow not told idle", [](RowsRun& run) { run.state().feed.note_active_sent(true); }},
      {"an open viewer", [&](RowsRun& run) { run.state().opens.open_viewers[host]; }},
      {"an input route", [&](RowsRun& run) { run.state().tables.input_routes[host]; }},
      {"an offered viewport", [&](RowsRun& run) { run.state().tables.offered_viewports[host]; }},
      {"a reported media failure", [&](RowsRun& run) { run.state().media_reports.failure_reported[host] = 1; }},
  };
  for (const auto& [name, disturb] : cases) {
    SCOPED_TRACE(name);
    RowsRun run;
    run.publish(control::MeshTarget{}, 1);
    ASSERT_NO_FATAL_FAILURE(run.start());
    int asked = 0;
    run.workflow.application = [&] {
      ++asked;
      return glib::ObjectPtr<GtkApplication>();
    };
    const auto asked_by_pass = [&] {
      const int before = asked;
      viewer_engine_dispatch(*run.engine, run.workflow);
      return asked - before;
    };
    ASSERT_TRUE(eventually([&] { return asked_by_pass() == 0; }, 10s, 5ms)) << "the engine comes to rest";
    disturb(run);
    EXPECT_EQ(asked_by_pass(), 1);
  }
}

TEST(ViewerRows, AViewerOnALargeMeshSeesItsPeerGoOfflineAtTheNextRefresh) {
  RowsRun run;
  const control::MeshTarget mesh = large_mesh();
  run.publish(mesh, 1);
  ASSERT_NO_FATAL_FAILURE(run.start());
  const HostKey host{kMesh, peer_id(kViewed)};
  run.asks = {ViewerOpenAsk{host, kSocket, "Device", "Mesh"}};
  ASSERT_TRUE(eventually([&] {
    run.dispatch();
    return run.state().tables.windows->borrow()->size() == 1;
  }, 10s, 5ms)) << "the settings load and the window opens";
  EXPECT_TRUE(run.status_of(host).online);
  EXPECT_TRUE(run.status_of(host).allowed);
  {
    auto owner = run.state().cells->owner.borrow();
    const HostEntry* entry = (*owner)->host_entry(host);
    ASSERT_TRUE(entry && entry->target && entry->target->target);
    EXPECT_TRUE(entry->target->target->peers.shares(mesh.peers)) << "the host holds the published rows, not a copy";
  }

  // Passes with nothing new keep the host where it is.
  for (int i = 0; i < 5; ++i) run.dispatch();
  EXPECT_TRUE(run.status_of(host).online);

  // The next refresh finds the peer gone: one pass later the viewer knows.
  control::MeshTarget gone = mesh;
  gone.peers.edit()[kViewed].row.online = false;
  gone.peers.edit()[kViewed].row.link = control::LinkKind::from_word("none");
  run.publish(gone, 2);
  run.dispatch();
  EXPECT_FALSE(run.status_of(host).online);
  EXPECT_TRUE(mesh.peers[kViewed].row.online) << "the earlier rows were not changed under their holders";
}

}  // namespace
}  // namespace corvanta::viewer
