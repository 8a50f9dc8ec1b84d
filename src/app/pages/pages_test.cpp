/*
 * Checks the pages at two levels. The bench runs the view update step directly on hand-made values
 * and reads the form's signals, with no page mounted. The fixture mounts the whole window body,
 * publishes projections into it, then looks at nodes, posted actions and the operations sent to
 * the host. Some tests call single helpers with a table of cases instead. In the bench a published
 * snapshot reaches the values only through a following update, while the fixture's publish settles
 * the engine itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/app/operation_token.hpp"
#include "src/app/pages/main_window_content.hpp"
#include "src/app/pages/mesh_header.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/view_update_task.hpp"

namespace corvanta::app::pages {
namespace {

using testing::made_up_mesh;
using testing::made_up_projection;
using testing::PageFixture;
using testing::TestNode;
namespace ui_action = workflow::ui_action;

// The view update task's handles over values made in the harness's root scope.
struct UpdateBench {
  // Gives the shared snapshot and the values the same starting state. The signals are created
  // inside the harness's root scope, and the handles then tie them to the context's shared state,
  // so the order of the three steps matters.
  explicit UpdateBench(const view::ViewSnapshot& initial) {
    context.view_state->snapshot = initial;
    values = h.ctx.root_scope().run([&] { return create_main_window_values(initial); });
    handles = ViewUpdateHandles{context.view_state, context.pending_replacement, context.replacement_confirmed,
                                std::nullopt, values};
  }
  // Only stores the snapshot, under the mutex; the values stay as they were until update() runs.
  // The snapshot is built before the lock is taken, which keeps the copying out of it.
  void publish(const WorkflowProjection& projection) {
    view::ViewSnapshot snapshot{projection, projection.meshes, projection.selected_mesh, projection.page};
    std::lock_guard lock(context.view_state->mutex);
    context.view_state->snapshot = std::move(snapshot);
  }
  // Kept apart from publish() so that a test can also run an update on shared state it changed
  // itself, with no new snapshot.
  void update() { h.act([&] { apply_view_update(handles); }); }

  // Declared first and so destroyed last, after the values and handles whose signals were made in
  // its root scope.
  vyx::testing::Harness h;
  view::AppViewContext context = view::new_view_context();
  MainWindowValues values;
  ViewUpdateHandles handles;
};

// The nameless mesh is listed first on purpose: when no selection or a stale one falls back to the
// first row, the name is empty. Only the selection "work" can yield "Desk".
TEST(MainWindowValues, TheFormStartsWithThisDevicesNameInTheCurrentMesh) {
  vyx::testing::Harness h;
  workflow::MeshRow nameless = made_up_mesh("home", "Home");
  workflow::MeshRow named = made_up_mesh("work", "Work");
  named.device_name = "Desk";
  const std::pair<view::ViewSnapshot, std::string> cases[] = {
      {view::ViewSnapshot{}, ""},  // the placeholder says "This device"; no name is made up
      {view::ViewSnapshot{std::nullopt, {nameless, named}, std::nullopt, 0}, ""},
      {view::ViewSnapshot{std::nullopt, {nameless, named}, "work", 0}, "Desk"},
      {view::ViewSnapshot{std::nullopt, {nameless, named}, "gone", 0}, ""},  // the first row stands in
  };
  for (const auto& [snapshot, name] : cases) {
    MainWindowValues values = h.ctx.root_scope().run([&] { return create_main_window_values(snapshot); });
    EXPECT_EQ(values.form.display_name.get_untracked(), name);
  }
}

TEST(ViewUpdate, AnUnchangedProjectionWakesNobodyHoweverOftenItArrives) {
  WorkflowProjection projection = made_up_projection({made_up_mesh("home", "Home")});
  UpdateBench bench(view::ViewSnapshot{});
  bench.publish(projection);
  // Brings the values up to this projection before counting starts. From the empty snapshot, the
  // first publish in the loop would be a real change and wake the effect.
  bench.update();
  int runs = 0;
  bench.h.ctx.root_scope().run([&] {
    // The effect subscribes to six signals by reading them, so a write that notifies any of them
    // raises the count, even if the value written is equal.
    vyx::create_effect([&, values = bench.values] {
      values.mesh_list.get();
      values.page.get();
      values.projection.get();
      values.form.invite_link.get();
      values.form.rendezvous_password.get();
      values.form.replacement_confirmed.get();
      ++runs;
    });
  });
  bench.h.update();
  // Taken after the effect has settled, so its first run is not counted; the ten identical
  // publishes must then add nothing.
  const int before = runs;
  for (int i = 0; i < 10; ++i) {
    bench.publish(projection);
    bench.update();
  }
  EXPECT_EQ(runs, before);
}

TEST(ViewUpdate, SecretsGoWhenThePageLeavesTheFormAndAFailedJoinKeepsItsLink) {
  WorkflowProjection form_page = made_up_projection({});
  form_page.page = kCreateOrJoinPage;
  UpdateBench bench(view::ViewSnapshot{});
  bench.publish(form_page);
  bench.update();
  // A copy is enough: its signals are handles to the same state, so it sees what later updates
  // write and its own writes reach the bench.
  const CreateJoinFormState form = bench.values.form;
  auto type = [&] {
    bench.h.act([&] {
      form.invite_link.set("corvanta://invite");
      form.rendezvous_password.set("secret");
    });
  };

  // Fills both secrets while the form page is showing, so that the move to the mesh page has
  // something to clear.
  type();
  WorkflowProjection mesh_page = form_page;
  mesh_page.page = kMeshPage;
  bench.publish(mesh_page);
  bench.update();
  EXPECT_EQ(form.invite_link.get_untracked(), "");
  EXPECT_EQ(form.rendezvous_password.get_untracked(), "");

  // Filled again because leaving the form emptied both, this time while the mesh page is showing,
  // to test the way back.
  type();
  bench.publish(form_page);  // coming to the form clears nothing
  bench.update();
  EXPECT_EQ(form.invite_link.get_untracked(), "corvanta://invite");

  WorkflowProjection failed = form_page;
  failed.enrollment_phase = workflow::phase::Failed{};
  // The reset stamp is set together with the failed phase. The password typed above is still in
  // the form and must go, while the link stays so that the user can try again without pasting it.
  failed.form_reset_stamp = 1;
  bench.publish(failed);
  bench.update();
  EXPECT_EQ(form.invite_link.get_untracked(), "corvanta://invite");
  EXPECT_EQ(form.rendezvous_password.get_untracked(), "");
}

// The form's display name follows this computer's name in the selected mesh,
// or the computer's own name, until the user types one of their own.
TEST(ViewUpdate, TheDisplayNameFollowsTheDeviceNameUntilTyped) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  workflow::MeshRow work = made_up_mesh("work", "Work");
  work.device_name = "Desk";
  WorkflowProjection none = made_up_projection({});
  none.computer_name = "laptop";
  UpdateBench bench(view::ViewSnapshot{});
  const vyx::Signal<std::string> name = bench.values.form.display_name;
  EXPECT_EQ(name.get_untracked(), "");
  // Publishes, updates and returns the resulting name, so each expectation below is one full step.
  // The projection is taken by value, which lets the caller change its own copy between steps.
  const auto show = [&](WorkflowProjection projection) {
    bench.publish(projection);
    bench.update();
    return name.get_untracked();
  };
  EXPECT_EQ(show(none), "laptop");
  WorkflowProjection meshes = made_up_projection({home, work});
  meshes.computer_name = "laptop";
  // The computer's name stays "laptop" here, so getting "Desk" shows that the mesh's own device
  // name comes first.
  meshes.selected_mesh = "work";
  EXPECT_EQ(show(meshes), "Desk");
  meshes.selected_mesh = "home";  // no name in this mesh: the computer's
  EXPECT_EQ(show(meshes), "laptop");

  // Written through the signal, as a typed name would be, so it no longer equals the name the last
  // update put there.
  bench.h.act([&] { name.set("Typed"); });
  // Selecting "work" turned the name into "Desk" earlier, so a name that still followed the mesh
  // would change here.
  meshes.selected_mesh = "work";
  EXPECT_EQ(show(meshes), "Typed");
}

TEST(ViewUpdate, AReplacementPicksItsTabAndOnlyItsOwnConfirmationTicksTheBox) {
  workflow::MeshRow home = made_up_mesh("home", "Home Lab");
  WorkflowProjection offered = made_up_projection({home});
  const OperationToken token{3, 9};
  // The offer holds the token as bytes while the confirmation below holds it as a token, so the
  // two must be brought to one form to be compared.
  offered.replacement_offer = ReplacementOffer{"home", token_bytes(token), true};
  UpdateBench bench(view::ViewSnapshot{});
  // Starts on the join tab, so that the offer's switch to creating can be seen.
  bench.h.act([&] { bench.values.form.join_selected.set(true); });
  {
    // The block releases the lock before update() runs, which works on the same pending entry.
    std::lock_guard lock(bench.context.pending_replacement->mutex);
    // Names the same mesh, but its token {3, 8} differs from the offer's {3, 9} in the second
    // part. The box must stay unticked, and the entry is used up all the same.
    bench.context.pending_replacement->pending = view::PendingReplacement{"home", OperationToken{3, 8}, true};
  }
  bench.publish(offered);
  bench.update();
  const CreateJoinFormState form = bench.values.form;
  EXPECT_FALSE(form.join_selected.get_untracked());  // making this device the owner creates
  EXPECT_EQ(form.mesh_name.get_untracked(), "Home Lab");
  EXPECT_FALSE(form.replacement_confirmed.get_untracked());  // another operation's confirmation
  EXPECT_FALSE(bench.context.pending_replacement->pending);

  // Now the tokens are equal. The offer is already in place, so an update without a new publish
  // must tick the box and also set the flag shared through the context.
  bench.context.pending_replacement->pending = view::PendingReplacement{"home", token, true};
  bench.update();
  EXPECT_TRUE(form.replacement_confirmed.get_untracked());
  EXPECT_TRUE(bench.context.replacement_confirmed->load());
}

TEST(PageRegions, TheInviteReplacesThePageAndThePageComesBack) {
  PageFixture page;
  page.mount_main_window();
  WorkflowProjection settings = made_up_projection({made_up_mesh("home", "Home")});
  settings.page = kSettingsPage;
  page.publish(settings);
  EXPECT_NE(page.by_id("settings-page"), nullptr);
  WorkflowProjection inviting = settings;
  // Adds the wizard and leaves the page number on settings, so the swap can only come from the
  // wizard. Publishing the first projection again then has to bring the settings page back.
  inviting.invite_wizard.emplace();
  page.publish(inviting);
  EXPECT_EQ(page.by_id("settings-page"), nullptr);
  EXPECT_NE(page.by_id("invite-view"), nullptr);
  page.publish(settings);
  EXPECT_NE(page.by_id("settings-page"), nullptr);

  WorkflowProjection none = made_up_projection({});
  none.page = kCreateOrJoinPage;
  page.publish(none);
  EXPECT_NE(page.by_id("create-or-join-page"), nullptr);
}

TEST(MeshHeader, ALegacyMembershipBlocksEveryButtonWithItsReason) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  home.uptime_text = "00:00:05";  // running: Invite and Stop
  home.healthy = true;
  WorkflowProjection projection = made_up_projection({home});
  // Marks the membership after the projection is made, since the settings entry is created there.
  // at() would throw if the mesh had no entry.
  projection.settings_edits.at("home").legacy = true;
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  // The label joins the button's text and the reason it is disabled. Invite has a reason of its
  // own, while Stop and Start use the text from membership_block_reason.
  const TestNode* invite = page.by_label("Invite. A mesh that predates the member list can't invite devices.");
  ASSERT_NE(invite, nullptr);
  EXPECT_TRUE(invite->props->disabled);
  EXPECT_NE(page.by_label("Stop. This legacy membership is read-only here."), nullptr);
  // The hover goes to the parent because a tooltip hangs on the container around the button, not
  // on the button itself.
  page.hover(page.h.host->node(invite->parent));
  EXPECT_EQ(page.by_id("help:Invite a device to Home"), nullptr);  // no tooltip on a disabled Invite

  home.uptime_text.clear();
  home.healthy = false;
  // The projection holds its own copy of the row, so the changed one must be put back. The
  // settings entry is untouched and the mesh remains legacy.
  projection.meshes = {home};
  page.publish(projection);
  EXPECT_NE(page.by_label("Start. This legacy membership is read-only here."), nullptr);
}

TEST(MeshHeader, BlockReasonsInTheirOrder) {
  WorkflowProjection ready = made_up_projection({made_up_mesh("home", "Home")});
  // Copied from the ready projection, so "home" still has its settings entry and the check gets
  // past the lookup to the lifecycle.
  WorkflowProjection loading = ready;
  loading.lifecycle = workflow::Lifecycle::Starting;
  WorkflowProjection busy = ready;
  busy.settings_edits.at("home").busy = true;
  // Both flags are set, so this case also fixes that busy is reported before legacy.
  busy.settings_edits.at("home").legacy = true;
  const std::pair<std::optional<WorkflowProjection>, std::optional<std::string>> cases[] = {
      {std::nullopt, "Settings are still loading."},
      {made_up_projection({}), "This membership is no longer listed."},
      {loading, "Memberships are still loading."},
      {busy, "Wait for the current change to finish."},
      {ready, std::nullopt},
  };
  for (const auto& [projection, reason] : cases) EXPECT_EQ(membership_block_reason(projection, "home"), reason);
  const std::optional<UiAction> start = membership_edit_guard(ready, "home", workflow::mesh_action::Start{});
  ASSERT_TRUE(start);
  // The guard's result is a carried command with the mesh action inside. std::get throws if either
  // layer is of another kind, which fails the test.
  const auto& action = std::get<workflow::MeshAction>(std::get<ui_action::Carried>(*start).command);
  // {7, 1} is the token made_up_projection gives each settings entry, so the guard has to have
  // taken it from there.
  EXPECT_EQ(action.operation_token, (OperationToken{7, 1}));
}

TEST(MeshHeader, ButtonsAndStatusColourFollowTheRunState) {
  const view::Palette palette = view::theme_palette();
  using workflow::MeshRowStatus;
  struct Case {
    MeshRowStatus status;
    bool healthy;
    std::string uptime;
    std::vector<HeaderButton> buttons;
    vyx::ThemedColor colour;
  };
  // The rows separate the inputs. Starting and Failed decide buttons and colour although healthy
  // is true, and Starting offers only Stop even with an uptime. The last row is not healthy but
  // has an uptime and still gets Invite and Stop, so those two do not depend on healthy. The
  // button lists are compared in order.
  const Case cases[] = {
      {MeshRowStatus::Starting, true, "1", {HeaderButton::Stop}, palette.blue},
      {MeshRowStatus::Failed, true, "", {HeaderButton::Start, HeaderButton::Stop}, palette.red},
      {MeshRowStatus::Plain, false, "", {HeaderButton::Start}, palette.text_secondary},
      {MeshRowStatus::Plain, true, "00:01:00", {HeaderButton::Invite, HeaderButton::Stop}, palette.green},
      {MeshRowStatus::Incomplete, false, "00:01:00", {HeaderButton::Invite, HeaderButton::Stop}, palette.amber},
  };
  for (const Case& c : cases) {
    workflow::MeshRow row = made_up_mesh("home", "Home");
    row.status = c.status;
    row.healthy = c.healthy;
    row.uptime_text = c.uptime;
    EXPECT_EQ(header_buttons(row), c.buttons);
    EXPECT_EQ(mesh_status_colour(row, palette), c.colour);
  }
}

TEST(MeshHeader, TheTitleAndTheCopyableAddress) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  home.role_text = "Owner";
  home.address_text = "10.0.0.2";
  // The address is copyable only under these settings; the second half of the test replaces them
  // and expects the button to go.
  home.settings = texts::settings_summary(config::PeerSettings{.enable_tun = true}, texts::ToggleState::Off,
                                         texts::ToggleState::Unavailable);
  WorkflowProjection projection = made_up_projection({home});
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  for (const char* shown : {"Home", "  /  ", "This computer", "Owner", "Stopped"}) {
    EXPECT_NE(page.by_text(shown), nullptr) << shown;
  }
  EXPECT_NE(page.by_text("H"), nullptr);  // the rail's tile
  const TestNode* copy = page.by_id("copy:10.0.0.2");
  ASSERT_NE(copy, nullptr);
  // Empties the queue of whatever mounting and publishing posted, so that the single action
  // counted below is the press.
  page.posted();
  ASSERT_TRUE(page.press(copy));
  std::vector<UiAction> posted = page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<ui_action::CopyText>(posted[0]).text, "10.0.0.2");

  // The row keeps its address text and only the settings summary changes, so the button's absence
  // must come from the settings.
  projection.meshes[0].settings =
      texts::settings_summary(config::PeerSettings{}, texts::ToggleState::Off, texts::ToggleState::Unavailable);
  page.publish(projection);
  EXPECT_EQ(page.by_id("copy:10.0.0.2"), nullptr);
}

TEST(MeshSwitcher, TilesMarkTheCurrentMeshAndPostTheirSelection) {
  WorkflowProjection projection = made_up_projection({made_up_mesh("home", "My Mesh"), made_up_mesh("lab", "lab")});
  // No listed mesh has this id, so the first row has to stand in as the current one and its tile
  // be marked.
  projection.selected_mesh = "gone";
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  const TestNode* first = page.by_label("My Mesh, Stopped");
  const TestNode* second = page.by_label("lab, Stopped");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->props->selected);
  EXPECT_FALSE(second->props->selected);
  EXPECT_NE(page.by_text("MM"), nullptr);
  // Drained first, so the two entries below are exactly the two presses, in the order they were
  // made.
  page.posted();
  page.press(second);
  page.press(page.by_label("Create or join another mesh"));
  std::vector<UiAction> posted = page.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(std::get<ui_action::SelectMesh>(posted[0]).instance, "lab");
  EXPECT_EQ(std::get<ui_action::Navigate>(posted[1]).page, kCreateOrJoinPage);
}

// A counters tick redraws what shows it and nothing else: the current mesh's
// uptime is one text, another mesh's uptime shows nowhere.
// While a Stop runs, the page says "Stopping…" and nothing of a start, and
// its Stop is not offered a second time.
TEST(MeshPage, AStopUnderWaySaysOnlyThat) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  home.status = workflow::MeshRowStatus::Starting;
  home.status_text = "Stopping…";
  // The status still says Starting, which alone would give the page a reason to show its start
  // text; the stopping flag has to win over it.
  home.stopping = true;
  PageFixture page;
  page.mount_main_window();
  page.publish(made_up_projection({home}));
  EXPECT_NE(page.by_text("Stopping…"), nullptr);
  EXPECT_EQ(page.by_text("Starting the mesh daemon…"), nullptr);
  EXPECT_EQ(page.by_text("The mesh daemon is stopped. Press Start to reconnect."), nullptr);
  const TestNode* stop = page.by_label("Stop. The mesh is stopping.");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->props->disabled);
  EXPECT_EQ(page.by_label("Start"), nullptr);

  // A failed mesh being stopped says no more of its failure either.
  home.status = workflow::MeshRowStatus::Failed;
  home.failure = "The mesh daemon stopped unexpectedly (exit status 1).";
  // The failure texts are both filled in, so the page has something to show and leaves it out
  // because of the stopping flag.
  home.failure_detail = "serving";
  page.publish(made_up_projection({home}));
  EXPECT_EQ(page.by_text(home.failure), nullptr);
  EXPECT_NE(page.by_label("Stop. The mesh is stopping."), nullptr);
}

// The failure of a daemon that exited says how it ended, then its last
// output, named as such.
TEST(MeshPage, AnExitedDaemonsFailureThenItsLastOutput) {
  workflow::MeshRow home = made_up_mesh("home", "Home");
  home.status = workflow::MeshRowStatus::Failed;
  home.status_text = "Connection error";
  home.failure = "The mesh daemon stopped unexpectedly (killed by signal 9, SIGKILL).";
  home.failure_detail = "corvanta-sim: instance 'home' serving";
  PageFixture page;
  page.mount_main_window();
  page.publish(made_up_projection({home}));
  // The texts come in document order, so the one after the failure is what the user reads next.
  const std::vector<std::string> texts = page.texts();
  const auto failure = std::ranges::find(texts, home.failure);
  // An ASSERT and not an EXPECT: the test must stop here, because stepping past the end iterator
  // below would be undefined.
  ASSERT_NE(failure, texts.end());
  ASSERT_NE(failure + 1, texts.end());
  // The heading and the output are one text with a line break in it, so they are found as a single
  // entry.
  EXPECT_EQ(*(failure + 1), "Last output of the daemon:\ncorvanta-sim: instance 'home' serving");
  EXPECT_NE(page.by_label("Start"), nullptr);
  EXPECT_NE(page.by_label("Stop"), nullptr);
}

TEST(MeshPage, AnUptimeTickRewritesOnlyTheUptimeText) {
  std::vector<workflow::MeshRow> rows;
  // No mesh is selected, so the first, "home", is the current one; "lab" and "work" are there to
  // change unseen.
  for (const char* name : {"home", "lab", "work"}) {
    workflow::MeshRow row = made_up_mesh(name, name);
    row.status_text = "Connected";
    row.healthy = true;
    row.uptime_text = "00:00:01";
    // A peer in each mesh gives the page further content, which a redraw wider than the uptime
    // would touch.
    workflow::PeerRow pad;
    pad.peer_id = "peer-1";
    pad.name = "Pad";
    row.peers = {pad};
    rows.push_back(std::move(row));
  }
  WorkflowProjection projection = made_up_projection(std::move(rows));
  PageFixture page;
  page.mount_main_window();
  page.publish(projection);
  ASSERT_NE(page.by_text("00:00:01"), nullptr);
  // The id is kept from before the tick, so the test shows that the same node is rewritten and not
  // replaced by a new one.
  const uint32_t uptime = page.by_text("00:00:01")->id;
  // Gathers the ids of the nodes named by host operations from batch `first` onward. The batches
  // only grow here, so their count before a publish marks where its operations start. Operations
  // without an id member are skipped at compile time and do not appear in the set.
  auto targets_since = [&](std::size_t first) {
    std::set<uint32_t> ids;
    for (std::size_t i = first; i < page.h.host->batches.size(); ++i) {
      for (const vyx::HostOp& op : page.h.host->batches[i]) {
        std::visit([&](const auto& o) {
          if constexpr (requires { o.id; }) ids.insert(o.id);
        }, op);
      }
    }
    return ids;
  };

  std::size_t before = page.h.host->batches.size();
  projection.meshes[0].uptime_text = "00:00:02";
  page.publish(projection);
  // Comparing the whole set is the point: one further id, such as that of a parent or a peer row,
  // would fail the test.
  EXPECT_EQ(targets_since(before), std::set<uint32_t>{uptime});
  ASSERT_NE(page.by_text("00:00:02"), nullptr);

  before = page.h.host->batches.size();
  // Index 2 is "work", which is not current. The projection did change, yet no node may be named
  // by an operation.
  projection.meshes[2].uptime_text = "00:00:02";
  page.publish(projection);
  EXPECT_EQ(targets_since(before), std::set<uint32_t>{});
}

}  // namespace
}  // namespace corvanta::app::pages
