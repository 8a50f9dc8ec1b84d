/*
 * Drives the settings page and its text rows through a page fixture: a made-up projection is
 * published, nodes are found by label or text, then typed into or pressed, and the posted actions
 * are compared. Most tests mount the whole main window, and the last group mounts a single row
 * over signals the test holds. Taking the posted actions also empties the list, so tests do it
 * once before the step they want to measure. Later changes go into the test's own projection,
 * which has to be published again to take effect.
 */
#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"

#include "src/app/pages/membership_panel.hpp"
#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/settings_page.hpp"
#include "src/app/pages/settings_rows.hpp"
#include "src/app/workflow/settings_summaries.hpp"

namespace corvanta::app::pages {
namespace {

using testing::PageFixture;
using testing::TestNode;
namespace mesh_action = workflow::mesh_action;

// A rendezvous other than the default, which gives the summary its "Rendezvous" and "Password"
// rows.
constexpr const char* kSimRendezvous = "corvanta://rendezvous.corvanta-sim.invalid";

// Fields not set here keep their defaults, and tests rely on that: the MTU row is expected to
// start at 1400.
config::PeerSettings settings_test_draft() {
  config::PeerSettings draft;
  draft.display_name = "Alpha";
  draft.mesh_name = "Demo Mesh";
  draft.rendezvous_endpoints = {kSimRendezvous};
  draft.export_root = "/srv/share";
  return draft;
}

// A ready projection on the settings page whose meshes carry `drafts`, with
// the summaries the workflow would attach.
WorkflowProjection settings_test_projection(const std::vector<std::pair<std::string, config::PeerSettings>>& drafts,
                                            std::string role = "Owner") {
  // The rows come first because the projection is made from them, entries in settings_edits
  // included. The second loop fills those entries and uses at(), which throws if a mesh has none.
  std::vector<MeshRow> rows;
  for (const auto& [id, draft] : drafts) {
    MeshRow row = testing::made_up_mesh(id, draft.mesh_name);
    row.role_text = role;
    rows.push_back(std::move(row));
  }
  WorkflowProjection projection = testing::made_up_projection(std::move(rows));
  for (const auto& [id, draft] : drafts) {
    projection.settings_edits.at(id).draft = draft;
    projection.settings_edits.at(id).has_password = true;
  }
  projection.page = kSettingsPage;
  // Has to follow the drafts, which the summaries are worded from. A test that changes a draft in
  // a way that adds or removes rows must call this again before publishing.
  workflow::attach_settings_summaries(projection);
  return projection;
}

// The edits posted since the last call, with the tokens they carried.
std::vector<workflow::MeshAction> posted_mesh_actions(PageFixture& page) {
  std::vector<workflow::MeshAction> out;
  for (const UiAction& action : page.posted()) {
    // Both gets throw on any other kind of action, so a stray navigation fails the test instead of
    // being skipped.
    out.push_back(std::get<workflow::MeshAction>(std::get<workflow::ui_action::Carried>(action).command));
  }
  return out;
}

// Returns a reference into the given action, which must outlive its use. An action that is not a
// setting edit throws.
const texts::SettingValue& edit_of(const workflow::MeshAction& action) {
  return std::get<mesh_action::EditSetting>(action.action).edit;
}

// A locked control is labelled with its name, a full stop and the reason, so finding this label
// shows the row is locked, and finding the bare name shows it is not.
std::string locked_label(const std::string& label) { return label + ". " + std::string(kLockedSettingReason); }

TEST(SettingsMoveMeshRows, KeptOnlyForAnExactOwnerOrAdminOfACurrentMembership) {
  // One summary serves all cases, because the function under test works on a copy.
  const texts::SettingsSummary summary =
      texts::settings_summary(settings_test_draft(), texts::ToggleState::Off, texts::ToggleState::Unavailable);
  // The near misses matter most: "owner" differs only in case and "Admins" only by a letter at the
  // end, so a loose comparison would keep the row for them. "Owner" with a legacy membership shows
  // that the role alone is not enough.
  const struct {
    std::string role;
    bool legacy;
    bool kept;
  } cases[] = {
      {"Owner", false, true}, {"Admin", false, true},   {"Owner", true, false}, {"Member", false, false},
      {"owner", false, false}, {"Admins", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    const texts::SettingsSummary shown = settings_move_mesh_rows(summary, c.role, c.legacy);
    EXPECT_EQ(texts::summary_value(shown, texts::SettingsRowKey::MoveMesh) != nullptr, c.kept) << c.role << " legacy " << c.legacy;
    // Removing the row must not remove its section.
    ASSERT_EQ(shown.sections.size(), 5u);
    // The first section has the display name, the rendezvous, the password, the mesh name and the
    // move row: five, or four without the last.
    EXPECT_EQ(shown.sections[0].rows.size(), c.kept ? 5u : 4u) << c.role;
  }
}

TEST(SettingsPage, TheDemoMeshsCardsRowsAndEditors) {
  // Declared before the variable that points to it, so the folder is removed only after the
  // variable is restored. Set before the window is mounted, it keeps the configuration of whoever
  // runs the test from influencing the page.
  corvanta::testing::TempDir config;
  corvanta::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  // With a configured password, which the helper sets, this state gives the "Password cache
  // unavailable" line expected below.
  projection.settings_edits.at("demo").password_cache_state = 3;
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);

  ASSERT_NE(page.by_id("settings-page"), nullptr);
  const std::vector<std::string> texts = page.texts();
  // Gives the number of texts when the text is absent, which the check for the "Access levels"
  // heading uses.
  auto position = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
  };
  // "Rendezvous" is listed twice on purpose: once for the row of the setting and once for the
  // label of the row that moves the mesh.
  const std::vector<std::string> in_order = {
      "Mesh", "Display name", "Rendezvous", "Password",
      "Password cache unavailable. The configured password is retained.", "Mesh name", "Rendezvous",
      "Move every member of this mesh to another rendezvous.", "Move Mesh\u2026", "Exposing this computer",
      kAccessLevelsExplanation, "Shell", "Shell runs as", "Files", "Export folder", "Writes", "Ports",
      "Remote Desktop", "Desktop", "Network", "Relays", "Routable overlay IPs (TUN)", "Overlay MTU", "General",
      "Launch at login", "Require approval to join",
  };
  // Each search starts one past the previous hit, the first at index 0. So the second "Rendezvous"
  // cannot match the first one again, and a text that comes too early counts as missing. A missing
  // text does not move the start, so the ones after it are still checked.
  long last = -1;
  for (const std::string& text : in_order) {
    const auto at = std::find(texts.begin() + (last + 1), texts.end(), text) - texts.begin();
    EXPECT_LT(at, static_cast<long>(texts.size())) << "missing after the previous: " << text;
    if (at < static_cast<long>(texts.size())) last = at;
  }
  EXPECT_EQ(position("Access levels"), static_cast<long>(texts.size()));  // the heading is no row

  // Editable with a projection: the four text rows and the TUN switch.
  const TestNode* name = page.by_label("Display name");
  // Asserted rather than expected, since the lines below read through the pointer.
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(name->input_props);
  EXPECT_TRUE(name->input_props->editable);
  EXPECT_EQ(name->input_value, "Alpha");
  EXPECT_NE(page.by_label("Routable overlay IPs (TUN)"), nullptr);
  // Locked, each with its reason.
  const TestNode* rendezvous = page.by_label(locked_label("Rendezvous"));
  ASSERT_NE(rendezvous, nullptr);
  EXPECT_EQ(rendezvous->input_value, kSimRendezvous);
  EXPECT_FALSE(rendezvous->input_props->editable);
  // These rows stay locked although a projection and a mesh are there, because none of their keys
  // has an editor.
  for (const std::string& label : {locked_label("Export folder"), locked_label("Shell runs as"),
                                   locked_label("Expose ports"), locked_label("Serve over NFS"),
                                   locked_label("Shell may run as root")}) {
    EXPECT_NE(page.by_label(label), nullptr) << label;
  }
  // Live with a projection: the two switches and the five selectors.
  for (const char* label : {"Launch at login", "Require approval to join"}) {
    const TestNode* control = page.by_label(label);
    ASSERT_NE(control, nullptr) << label;
    EXPECT_EQ(control->props->role, *vyx::accessibility_role("switch")) << label;
  }
  for (const char* label : {"Shell", "Desktop", "Launch at login", "Require approval to join"}) {
    // Looks for the locked label both with a value, as in "Shell, Off.", and without one, so
    // neither wording can slip through.
    EXPECT_EQ(page.by_label(std::string(label) + ", Off. " + std::string(kLockedSettingReason)), nullptr) << label;
    EXPECT_EQ(page.by_label(locked_label(label)), nullptr) << label;
  }
  const TestNode* move = page.by_label("Move Mesh\u2026. Moving a mesh is not available in this Linux build yet.");
  ASSERT_NE(move, nullptr);
  // Empties the list, so that the check below sees only what the press itself posts.
  page.posted();
  EXPECT_FALSE(page.press(move));  // takes no press at all
  EXPECT_TRUE(page.posted().empty());
}

TEST(SettingsPage, WhatTheChosenMeshAndItsSummaryDecide) {
  config::PeerSettings other = settings_test_draft();
  // The display name tells the two meshes apart, since their drafts otherwise share the mesh name.
  other.display_name = "Beta";
  other.rendezvous_endpoints = {"rendezvous.corvanta.net"};  // the default: no Rendezvous, no Password
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}, {"lab", other}});
  projection.selected_mesh = "lab";
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  EXPECT_EQ(page.by_label("Display name")->input_value, "Beta");
  EXPECT_EQ(page.by_text("Password"), nullptr);
  EXPECT_EQ(page.by_label(locked_label("Rendezvous")), nullptr);
  // The move row does not depend on a custom rendezvous: the helper gives both meshes the role
  // "Owner", which keeps it.
  EXPECT_NE(page.by_text("Move Mesh\u2026"), nullptr);

  // An id that no mesh has falls back to the first mesh, shown by "Alpha" coming back.
  projection.selected_mesh = "gone";
  page.publish(projection);
  EXPECT_EQ(page.by_label("Display name")->input_value, "Alpha");

  // The selection still falls back to this mesh, so the page now has a mesh but no summary, and
  // shows the notice instead of cards.
  projection.meshes[0].settings.reset();
  page.publish(projection);
  EXPECT_NE(page.by_text("No settings are available for this mesh."), nullptr);
  EXPECT_EQ(page.by_text("Mesh"), nullptr);
}

// Before the first projection every row that needs it is drawn locked.
TEST(SettingsPage, BuiltBeforeTheFirstProjectionItDrawsTheRowsLocked) {
  const WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  PageFixture page(900, 2000);
  // A snapshot with meshes but no projection: the rows can be laid out, but there is nothing to
  // send edits through.
  view::ViewSnapshot early;
  early.meshes = projection.meshes;
  early.page = kSettingsPage;
  view::publish_view(page.context, early);
  page.mount_main_window();
  ASSERT_NE(page.by_id("settings-page"), nullptr);
  EXPECT_NE(page.by_label(locked_label("Display name")), nullptr);
  EXPECT_NE(page.by_label(locked_label("Routable overlay IPs (TUN)")), nullptr);
  EXPECT_EQ(page.by_label("Display name"), nullptr);

  // The projection's arrival changes the shape, so the page is built again, this time with inputs
  // in place of the locked rows.
  page.publish(projection);
  EXPECT_EQ(page.by_label(locked_label("Display name")), nullptr);
  const TestNode* name = page.by_label("Display name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->input_props->editable);
}

// A status poll keeps the page and what was typed in it; a new row, a new
// role or another mesh builds it afresh.
TEST(SettingsPage, RebuiltOnlyWhenItsLayoutChanges) {
  config::PeerSettings draft = settings_test_draft();
  // Starts from the default rendezvous, so that switching to a custom one later has rows to add.
  draft.rendezvous_endpoints = {"rendezvous.corvanta.net"};
  WorkflowProjection projection = settings_test_projection({{"demo", draft}});
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  // An unchanged node id after the polls shows that the field was kept and not replaced by an
  // equal one.
  const uint32_t name_node = page.by_label("Display name")->id;
  // The draft never takes this text over, so a rebuilt page would show "Alpha" again.
  ASSERT_TRUE(page.type(page.by_label("Display name"), "Xy"));

  // Status and uptime texts are not part of the shape, so none of these publishes may rebuild the
  // page.
  for (int poll = 0; poll < 3; ++poll) {
    projection.meshes[0].status_text = "Connected";
    projection.meshes[0].uptime_text = "00:00:0" + std::to_string(poll);
    projection.settings_edits.at("demo").status_text = "Connected " + std::to_string(poll);
    page.publish(projection);
  }
  EXPECT_EQ(page.by_label("Display name")->id, name_node);
  EXPECT_EQ(page.by_label("Display name")->input_value, "Xy");

  // A custom rendezvous adds "Rendezvous" and "Password".
  projection.settings_edits.at("demo").draft.rendezvous_endpoints = {kSimRendezvous};
  // The rows come from the summary, not from the draft directly, so it has to be worded again
  // before the publish.
  workflow::attach_settings_summaries(projection);
  page.publish(projection);
  EXPECT_NE(page.by_label("Password"), nullptr);
  EXPECT_NE(page.by_label(locked_label("Rendezvous")), nullptr);

  projection.meshes[0].role_text = "Member";
  page.publish(projection);
  EXPECT_EQ(page.by_text("Move Mesh\u2026"), nullptr);
  // "Admin" alone would bring the move row back, so its absence below is due to the legacy flag.
  projection.meshes[0].role_text = "Admin";
  projection.settings_edits.at("demo").legacy = true;
  page.publish(projection);
  EXPECT_EQ(page.by_text("Move Mesh\u2026"), nullptr);
}

// Tab walks the page's controls in order, and a re-rendered field keeps its place.
TEST(SettingsPage, TabFocusesTheFieldsThemselves) {
  const WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  // Typing makes the field render again before the first Tab, which would expose a field that
  // loses its place by doing so.
  ASSERT_TRUE(page.type(page.by_label("Display name"), "Re-rendered"));
  // Looks the node up at every call and checks that the last command it received was a focus
  // command; an earlier one does not count.
  auto last_command_focuses = [&](const std::string& label) {
    const TestNode* node = page.by_label(label);
    return node && !node->commands.empty() && std::holds_alternative<vyx::cmd::Focus>(node->commands.back());
  };
  ASSERT_TRUE(page.tab());
  EXPECT_TRUE(last_command_focuses("Display name"));
  // The rendezvous row lies between these two fields but is locked, so Tab passes over it.
  ASSERT_TRUE(page.tab());
  EXPECT_TRUE(last_command_focuses("Password"));
  ASSERT_TRUE(page.tab());  // the password's Clear
  ASSERT_TRUE(page.tab());
  EXPECT_TRUE(last_command_focuses("Mesh name"));
}

TEST(SettingsPage, ThePasswordFieldPostsEveryTextAsASecret) {
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  // This state gives the "locked" wording, where the value 3 gives "unavailable".
  projection.settings_edits.at("demo").password_cache_state = 2;
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  EXPECT_NE(page.by_text("Password cache locked. The configured password is retained."), nullptr);
  page.posted();
  // Each call replaces the whole text, as successive keystrokes would. The last one empties the
  // field, which must be posted as well: an empty password is an edit like the others.
  for (const char* text : {"a", "ab", "abc", ""}) ASSERT_TRUE(page.type(page.by_label("Password"), text));
  const std::vector<workflow::MeshAction> posted = posted_mesh_actions(page);
  ASSERT_EQ(posted.size(), 4u);
  const char* expected[] = {"a", "ab", "abc", ""};
  for (size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].mesh_id, "demo");
    // Every post carries the token the mesh had in the published projection, not only the first
    // one.
    EXPECT_EQ(posted[i].operation_token, (OperationToken{7, 1}));
    EXPECT_EQ(std::get<setting_edit::RendezvousPassword>(edit_of(posted[i])).password.view(), expected[i]);
  }

  // No settings entry for the mesh: nothing to post to.
  projection.settings_edits.erase("demo");
  // The mesh row keeps its summary, so the password field is still there to type into. Only the
  // entry that edits are addressed to is gone.
  page.publish(projection);
  ASSERT_TRUE(page.type(page.by_label("Password"), "x"));
  EXPECT_TRUE(page.posted().empty());
}

// A mesh without a password: nothing is "retained" and there is nothing to clear.
TEST(SettingsPage, AMeshWithoutAPasswordOffersNeitherTheRetainedValueNorClear) {
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  // Undoes what the helper set; all the other tests start with a configured password.
  projection.settings_edits.at("demo").has_password = false;
  projection.settings_edits.at("demo").password_cache_state = 3;  // no secret store either
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  const TestNode* field = page.by_label("Password");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(field->input_props);
  EXPECT_EQ(field->input_props->placeholder, "");
  EXPECT_EQ(page.by_label("Clear"), nullptr);
  // The same state with a password shows this line, so the wording depends on both values.
  EXPECT_EQ(page.by_text("Password cache unavailable. The configured password is retained."), nullptr);

  // Once the mesh has one (a save stored it), Clear appears and the field
  // says the stored one is kept; once a save removed it again, neither.
  projection.settings_edits.at("demo").has_password = true;
  // Whether there is a password is not part of the page's shape, so Clear and the placeholder have
  // to change within the page that is already mounted.
  page.publish(projection);
  EXPECT_NE(page.by_label("Clear"), nullptr);
  EXPECT_EQ(page.by_label("Password")->input_props->placeholder, "Configured value is retained");
  projection.settings_edits.at("demo").has_password = false;
  page.publish(projection);
  EXPECT_EQ(page.by_label("Clear"), nullptr);
  EXPECT_EQ(page.by_label("Password")->input_props->placeholder, "");
}

// Reload discards the draft's password, and the field lets go of the typed
// text with it, without posting an empty password (which would clear the
// configured one); Reapply keeps both.
TEST(SettingsPage, ReloadEmptiesThePasswordFieldWithoutPostingIt) {
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  // Under this outcome the page offers the Reapply and Reload buttons pressed below.
  projection.settings_edits.at("demo").outcome = workflow::SettingsOutcome::ChangedElsewhere;
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  ASSERT_TRUE(page.type(page.by_label("Password"), "s3cret"));
  page.posted();
  ASSERT_TRUE(page.press(page.by_label("Reapply")));
  EXPECT_EQ(page.by_label("Password")->input_value, "s3cret");
  // Drops what Reapply posted, so the count below covers Reload alone.
  page.posted();
  ASSERT_TRUE(page.press(page.by_label(kReloadSettingsLabel)));
  EXPECT_EQ(page.by_label("Password")->input_value, "");
  const std::vector<workflow::MeshAction> posted = posted_mesh_actions(page);
  // Emptying the field must stay silent: an edit with an empty password would make this two
  // actions.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<mesh_action::Reload>(posted[0].action));
}

// The membership panel sits on the page with the page's own rows state: its
// Reload makes an unconfirmed row show the draft again.
TEST(SettingsPage, TheMembershipPanelsReloadResetsThePagesRows) {
  WorkflowProjection projection = settings_test_projection({{"demo", settings_test_draft()}});
  // With this phase the membership panel offers its own Reload button, which is the one pressed
  // below.
  projection.enrollment_phase = workflow::phase::Resolved{"demo", true};
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(projection);
  ASSERT_TRUE(page.type(page.by_label("Display name"), "Unconfirmed"));
  // Publishes the same draft again. It still says "Alpha", so the typed name stays unconfirmed and
  // is held.
  page.publish(projection);
  EXPECT_EQ(page.by_label("Display name")->input_value, "Unconfirmed");
  page.posted();
  ASSERT_TRUE(page.press(page.by_label(kReloadSettingsLabel)));
  // The draft was not changed, so the old name can come back only through the reset that the panel
  // and the rows share.
  EXPECT_EQ(page.by_label("Display name")->input_value, "Alpha");
  const std::vector<workflow::MeshAction> posted = posted_mesh_actions(page);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<mesh_action::Reload>(posted[0].action));
}

// One editable row mounted alone over signals the test holds.
struct EditorBench {
  // The id "demo" is used both for the projection's entry and for the state, so the row finds its
  // draft and its token. The starting value is worded from the same draft, as the summary would
  // have it.
  explicit EditorBench(texts::SettingsRowKey row, const config::PeerSettings& draft) {
    projection_value = settings_test_projection({{"demo", draft}});
    state = SettingsPageState{
        page.h.signal<std::optional<WorkflowProjection>>(projection_value),
        std::string("demo"),
        page.context.actions->sender,
        view::theme_palette(),
        page.h.signal(ValidationMessages{}),
        page.h.signal(uint64_t{0}),
    };
    page.mount(text_setting_editor(row, texts::setting_text_from_settings(row, draft), state));
  }
  // Replaces only the draft and does not word the summaries again, so a row that changes after
  // this is following the draft itself.
  void publish_draft(const config::PeerSettings& draft) {
    projection_value.settings_edits.at("demo").draft = draft;
    page.h.act([&] { state.projection.set(projection_value); });
  }
  ValidationMessages messages() { return state.validation_messages.get_untracked(); }

  // Declared first, so it exists before the state is filled with signals made from it, and is
  // destroyed after them.
  PageFixture page;
  WorkflowProjection projection_value;
  SettingsPageState state;
};

TEST(TextSettingEditor, AnMtuIsPostedOnlyOnceItIsValid) {
  EditorBench bench(texts::SettingsRowKey::Mtu, settings_test_draft());
  const TestNode* field = bench.page.by_label("Overlay MTU");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->input_value, "1400");
  bench.page.posted();
  // The beginnings of "1400" as they appear while typing. All are below 576, so each sets the
  // message and posts nothing.
  for (const char* text : {"1", "14", "140"}) {
    ASSERT_TRUE(bench.page.type(bench.page.by_label("Overlay MTU"), text));
    EXPECT_EQ(bench.messages(), (ValidationMessages{{texts::SettingsRowKey::Mtu, "MTU must be between 576 and 9000."}})) << text;
    EXPECT_TRUE(bench.page.posted().empty()) << text;
  }
  ASSERT_TRUE(bench.page.type(bench.page.by_label("Overlay MTU"), "1400"));
  // 1400 lies between 576 and 9000, so the message is taken away and the one edit is posted.
  EXPECT_TRUE(bench.messages().empty());
  const std::vector<workflow::MeshAction> posted = posted_mesh_actions(bench.page);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::get<setting_edit::Mtu>(edit_of(posted[0])).mtu, 1400);
  EXPECT_EQ(posted[0].operation_token, (OperationToken{7, 1}));
}

TEST(TextSettingEditor, TypedTextHoldsUntilTheDraftTakesItOver) {
  config::PeerSettings draft = settings_test_draft();
  EditorBench bench(texts::SettingsRowKey::DisplayName, draft);
  ASSERT_TRUE(bench.page.type(bench.page.by_label("Display name"), "Gamma"));
  // A publish with the old name must not overwrite what was typed, as it may have been made before
  // the edit arrived.
  bench.publish_draft(draft);  // still the old name
  EXPECT_EQ(bench.page.by_label("Display name")->input_value, "Gamma");
  draft.display_name = "Gamma";
  // The draft now equals the typed text, which ends the hold. The row shows the same name either
  // way, so the next publish is what tells the difference.
  bench.publish_draft(draft);
  draft.display_name = "Delta";  // changed elsewhere: the row follows again
  bench.publish_draft(draft);
  EXPECT_EQ(bench.page.by_label("Display name")->input_value, "Delta");

  // A Reload gives up what was never confirmed.
  ASSERT_TRUE(bench.page.type(bench.page.by_label("Display name"), "Unsaved"));
  bench.publish_draft(draft);
  EXPECT_EQ(bench.page.by_label("Display name")->input_value, "Unsaved");
  // Raises the generation from 0 to 1, as a Reload does, without touching the draft. The row drops
  // "Unsaved" and shows the draft's "Delta".
  bench.page.h.act([&] { bench.state.edit_generation.set(1); });
  EXPECT_EQ(bench.page.by_label("Display name")->input_value, "Delta");
}

// The draft words "a,b" as "a, b": the row still counts it as taken over.
TEST(TextSettingEditor, ADraftInItsOwnWordingStillTakesTheTextOver) {
  config::PeerSettings draft = settings_test_draft();
  EditorBench bench(texts::SettingsRowKey::Relays, draft);
  // Typed without a space, while the draft's two relays are worded with one. Comparing the plain
  // strings would never find them equal, and the row would hold "a,b" for good and not show "c"
  // later.
  ASSERT_TRUE(bench.page.type(bench.page.by_label("Relays"), "a,b"));
  draft.relay_endpoints = {"a", "b"};
  bench.publish_draft(draft);
  EXPECT_EQ(bench.page.by_label("Relays")->input_value, "a, b");
  draft.relay_endpoints = {"c"};
  bench.publish_draft(draft);
  EXPECT_EQ(bench.page.by_label("Relays")->input_value, "c");
}

TEST(TextSettingEditor, TheTunSwitchPostsBothWays) {
  config::PeerSettings draft = settings_test_draft();
  EditorBench bench(texts::SettingsRowKey::EnableTun, draft);
  bench.page.posted();
  ASSERT_TRUE(bench.page.press(bench.page.by_label("Routable overlay IPs (TUN)")));
  // The draft has to confirm the first press before the second one. The switch then stands at on,
  // and pressing it again asks for off.
  draft.enable_tun = true;
  bench.publish_draft(draft);
  EXPECT_EQ(bench.page.by_label("Routable overlay IPs (TUN)")->props->checked, vyx::CheckState::True);
  ASSERT_TRUE(bench.page.press(bench.page.by_label("Routable overlay IPs (TUN)")));
  const std::vector<workflow::MeshAction> posted = posted_mesh_actions(bench.page);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(std::get<setting_edit::EnableTun>(edit_of(posted[0])).enabled);
  EXPECT_FALSE(std::get<setting_edit::EnableTun>(edit_of(posted[1])).enabled);
}

}  // namespace
}  // namespace corvanta::app::pages
