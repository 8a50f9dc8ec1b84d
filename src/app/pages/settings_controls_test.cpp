// The settings page's action bar, its Clear button, the General switches and
// the access level selectors, headless with the page fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/testing/temp_dir.hpp"
#include "src/app/pages/access_level_select.hpp"
#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/settings_action_bar.hpp"
#include "src/app/pages/settings_page.hpp"
#include "src/app/workflow/settings_summaries.hpp"

namespace corvanta::app::pages {
namespace {

using testing::PageFixture;
using testing::TestNode;
namespace mesh_action = workflow::mesh_action;
using workflow::SettingsOutcome;

// These must match the page's own wording: the reload test looks up the MTU text after typing a
// bad value into the real field.
constexpr const char* kMtuMessage = "MTU must be between 576 and 9000.";
constexpr const char* kNameMessage = "Check the display or mesh name length.";

// The levels matter to the selector tests: Files at Admin and Writes at Owner make Members the one
// level too wide for Writes, and Shell at Owner is where the key test starts. Fields not set here,
// such as the MTU and the Desktop level, keep their defaults.
config::PeerSettings controls_test_draft() {
  config::PeerSettings draft;
  draft.display_name = "Alpha";
  draft.mesh_name = "Demo Mesh";
  draft.export_root = "/srv/share";
  draft.files_access = AccessLevel::Admin;
  draft.files_write_access = AccessLevel::Owner;
  draft.shell_access = AccessLevel::Owner;
  return draft;
}

// A ready projection in which Save, Apply and Clear can all act: the draft has changes and a
// password. The entry for "demo" must come from the fixture, since `at` throws if it is absent.
WorkflowProjection controls_test_projection(config::PeerSettings draft = controls_test_draft()) {
  MeshRow row = testing::made_up_mesh("demo", draft.mesh_name);
  row.role_text = "Owner";
  WorkflowProjection projection = testing::made_up_projection({row});
  projection.settings_edits.at("demo").draft = std::move(draft);
  projection.settings_edits.at("demo").has_changes = true;
  projection.settings_edits.at("demo").has_password = true;
  projection.page = kSettingsPage;
  // Runs after the draft is in place, so that the summaries are made from these settings and not
  // from the fixture's.
  workflow::attach_settings_summaries(projection);
  return projection;
}

// Takes the actions posted since the last call, because `posted` empties its list. `std::get`
// throws if something other than a mesh action was posted, which fails the test.
std::vector<workflow::MeshAction> posted_controls_actions(PageFixture& page) {
  std::vector<workflow::MeshAction> out;
  for (const UiAction& action : page.posted()) {
    out.push_back(std::get<workflow::MeshAction>(std::get<workflow::ui_action::Carried>(action).command));
  }
  return out;
}

// Every node under `id` (itself included) that `pred` accepts, in document order.
template <typename Pred>
void collect_nodes(const PageFixture& page, uint32_t id, const Pred& pred, std::vector<const TestNode*>& out) {
  // An id that the host does not know ends that branch without an error.
  const TestNode* node = page.h.host->node(id);
  if (!node) return;
  if (pred(*node)) out.push_back(node);
  for (uint32_t kid : node->children) collect_nodes(page, kid, pred, out);
}

// Searches from node 1 down. Nodes without props are passed over, and `role` must be a name that
// the library knows, because the lookup is dereferenced unchecked.
std::vector<const TestNode*> nodes_with_role(const PageFixture& page, std::string_view role) {
  std::vector<const TestNode*> out;
  collect_nodes(page, 1, [&](const TestNode& n) {
    return n.props && n.props->role == *vyx::accessibility_role(role);
  }, out);
  return out;
}

// The first run of the text node showing exactly `text`.
const vyx::TextStyleRun* run_of(const PageFixture& page, const std::string& text) {
  // Null covers a missing text, a node without text and a text without runs, so callers assert
  // before they read the style.
  const TestNode* node = page.by_text(text);
  if (!node || !node->text || node->text->runs.empty()) return nullptr;
  return &node->text->runs.front();
}

// The bar alone over a projection signal and the page's own values.
struct BarRig {
  // Must stay the first member: the signals below are made from its host, and members are
  // initialised in declaration order.
  PageFixture page;
  vyx::Signal<std::optional<WorkflowProjection>> projection = page.h.signal(std::optional<WorkflowProjection>());
  vyx::Signal<ValidationMessages> messages = page.h.signal(ValidationMessages{});
  vyx::Signal<uint64_t> generation = page.h.signal(uint64_t{0});
  // Holds the same signals as the rig, so setting `projection`, `messages` or `generation` reaches
  // the mounted bar.
  SettingsPageState state{projection, std::string("demo"), page.context.actions->sender, view::theme_palette(),
                          messages, generation};

  BarRig() : page(900, 300) { page.mount(live_settings_action_bar(state)); }
  // Both signals change within one `act`, so the bar is checked with a matching pair. Leaving out
  // `now` clears the messages of the previous call.
  void show(std::optional<WorkflowProjection> next, ValidationMessages now = {}) {
    page.h.act([&] {
      projection.set(std::move(next));
      messages.set(std::move(now));
    });
  }
};

// Each case starts from the ready projection, changes one thing or a few, and states the full
// accessible labels. A disabled button's label carries its reason, as in "Save. Settings are still
// loading.", and an enabled one is just "Save".
TEST(SettingsActionBar, ReasonsMessagesAndButtonsByState) {
  // Listed with the MTU first, while the expected text has the name first: the order comes from
  // the labels, not from insertion.
  const ValidationMessages two_rows = {{texts::SettingsRowKey::Mtu, kMtuMessage}, {texts::SettingsRowKey::MeshName, kNameMessage}};
  const std::string both = std::string(kNameMessage) + " " + kMtuMessage;  // labels in byte order
  struct Case {
    const char* name;
    std::function<void(std::optional<WorkflowProjection>&)> change;
    ValidationMessages messages;
    std::string save;
    std::string apply;
    std::optional<std::string> message;
    bool reload = false;
  };
  // `at` throws when the entry is gone, so this is only for cases that keep both the projection
  // and its entry.
  auto entry = [](std::optional<WorkflowProjection>& p) -> workflow::SettingsEditState& {
    return p->settings_edits.at("demo");
  };
  const Case cases[] = {
      {"no projection", [](auto& p) { p.reset(); }, {}, "Save. Settings are still loading.",
       "Apply. Settings are still loading.", std::nullopt},
      {"not listed", [](auto& p) { p->settings_edits.clear(); }, {}, "Save. This membership is no longer listed.",
       "Apply. This membership is no longer listed.", std::nullopt},
      {"loading", [](auto& p) { p->lifecycle = workflow::Lifecycle::Starting; }, {},
       "Save. Memberships are still loading.", "Apply. Memberships are still loading.", std::nullopt},
      {"busy with messages", [&](auto& p) { entry(p).busy = true; }, two_rows,
       "Save. Wait for the current change to finish.", "Apply. Wait for the current change to finish.", both},
      {"legacy", [&](auto& p) { entry(p).legacy = true; }, {}, "Save. This legacy membership is read-only here.",
       "Apply. This legacy membership is read-only here.", std::nullopt},
      {"one invalid row", [](auto&) {}, {{texts::SettingsRowKey::Mtu, kMtuMessage}}, "Save. Fix the highlighted settings first.",
       "Apply. Fix the highlighted settings first.", std::string(kMtuMessage)},
      {"no changes", [&](auto& p) { entry(p).has_changes = false; }, {}, "Save",
       "Apply. No changes since the last apply.", std::nullopt},
      {"changes", [](auto&) {}, {}, "Save", "Apply", std::nullopt},
      {"status over outcome", [&](auto& p) {
         // The status takes the message line, yet `ChangedElsewhere` still brings Reload and
         // Reapply, hence the `true` at the end of this case.
         entry(p).status_text = "Saving…";
         entry(p).outcome = SettingsOutcome::ChangedElsewhere;
       }, {}, "Save", "Apply", std::string("Saving…"), true},
      {"saved", [&](auto& p) { entry(p).outcome = SettingsOutcome::Saved; }, {}, "Save", "Apply", std::nullopt},
      {"saved by the user's Save", [&](auto& p) {
         // The ready projection has a password, so "Saved." also depends on the fixture's password
         // status being `Stored`; any other status would give the cache warning.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).save_confirmed = true;
       }, {}, "Save", "Apply", std::string(kSettingsSaved)},
      {"saved by Save, the cache failed", [&](auto& p) {
         // A confirmed Save does not hide the failed cache: the outcome's text is asked for before
         // `save_confirmed` is looked at.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).save_confirmed = true;
         entry(p).cache_failed = true;
       }, {}, "Save", "Apply", std::string("Saved with a cache warning. The config write committed.")},
      {"saved by Save, then a row invalid", [&](auto& p) {
         // A row that becomes invalid after the Save replaces "Saved." with its own message and
         // blocks both buttons again.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).save_confirmed = true;
       }, {{texts::SettingsRowKey::Mtu, kMtuMessage}}, "Save. Fix the highlighted settings first.",
       "Apply. Fix the highlighted settings first.", std::string(kMtuMessage)},
      {"saved, cache failed", [&](auto& p) {
         // The warning does not depend on the user's Save: `save_confirmed` stays unset here.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).cache_failed = true;
       }, {}, "Save", "Apply", std::string("Saved with a cache warning. The config write committed.")},
      {"saved, password not stored", [&](auto& p) {
         // The other way to the same warning: the cache itself did not fail, but the password is
         // not `Stored`.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).password_status = PasswordCacheStatus::Locked;
       }, {}, "Save", "Apply", std::string("Saved with a cache warning. The config write committed.")},
      {"saved without a password, no secret store", [&](auto& p) {
         // With no password the status is not looked at, so `Unavailable` gives no warning, and
         // without a confirmed Save the line stays empty.
         entry(p).outcome = SettingsOutcome::Saved;
         entry(p).password_status = PasswordCacheStatus::Unavailable;
         entry(p).has_password = false;
       }, {}, "Save", "Apply", std::nullopt},
      {"changed elsewhere", [&](auto& p) { entry(p).outcome = SettingsOutcome::ChangedElsewhere; }, {}, "Save",
       "Apply", std::string("Settings changed elsewhere. Reload discards these edits; Reapply keeps them."), true},
      {"membership changed", [&](auto& p) { entry(p).outcome = SettingsOutcome::MembershipChanged; }, {}, "Save",
       "Apply", std::string("The membership changed or was removed. Reload before editing it again."), true},
      {"partially applied", [&](auto& p) { entry(p).outcome = SettingsOutcome::PartiallyApplied; }, {}, "Save",
       "Apply", std::string("Partially applied. Live access changed, but settings need reconciliation."), true},
  };
  // One mounted bar goes through all the cases, so a button or text left over from the case before
  // would show up as a failure.
  BarRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<WorkflowProjection> projection = controls_test_projection();
    c.change(projection);
    rig.show(projection, c.messages);
    PageFixture& page = rig.page;
    const TestNode* save = page.by_label(c.save);
    const TestNode* apply = page.by_label(c.apply);
    ASSERT_NE(save, nullptr);
    ASSERT_NE(apply, nullptr);
    // The expected label also tells the expected state: anything longer than the bare name means
    // disabled.
    EXPECT_EQ(save->props->disabled, c.save != "Save");
    EXPECT_EQ(apply->props->disabled, c.apply != "Apply");
    const TestNode* leave = page.by_label("Leave. Leaving a mesh is not available in this Linux build yet.");
    ASSERT_NE(leave, nullptr);
    EXPECT_TRUE(leave->props->disabled);
    EXPECT_EQ(page.by_label(kReloadSettingsLabel) != nullptr, c.reload);
    EXPECT_EQ(page.by_text("Reapply") != nullptr, c.reload);
    std::vector<std::string> texts = page.texts();
    // With the button names removed, only the message may remain. An extra text fails the
    // comparison as surely as a missing one.
    std::erase_if(texts, [](const std::string& t) {
      return t == "Save" || t == "Apply" || t == "Leave" || t == "Reload" || t == "Reapply";
    });
    EXPECT_EQ(texts, c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{});
    if (c.reload) {
      // Buttons in order: Reload, Reapply, Leave, Apply, Save.
      const std::vector<std::string> shown = page.texts();
      EXPECT_EQ(std::vector<std::string>(shown.end() - 5, shown.end()),
                (std::vector<std::string>{"Reload", "Reapply", "Leave", "Apply", "Save"}));
    }
  }
}

// The last status is the restart notice plus one space. It must be drawn as a warning, which shows
// that the comparison is exact and not by prefix.
TEST(SettingsActionBar, OnlyTheSavedNoticesAreDrawnAsInformation) {
  const view::Palette palette = view::theme_palette();
  BarRig rig;
  for (const std::string& status : {std::string(kSettingsSavedForRestart), std::string(kSettingsSaved),
                                    std::string("Couldn't save settings."), std::string(kSettingsSavedForRestart) + " "}) {
    SCOPED_TRACE(status);
    std::optional<WorkflowProjection> projection = controls_test_projection();
    projection->settings_edits.at("demo").status_text = status;
    rig.show(projection);
    const bool information = status == kSettingsSavedForRestart || status == kSettingsSaved;
    const vyx::TextStyleRun* run = run_of(rig.page, status);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->color, information ? palette.text_secondary.light.rgba : palette.red.light.rgba);
    // The warning icon comes before the text, only for a warning.
    std::vector<const TestNode*> images;
    // The bar has no other images, so counting them tells whether the warning icon is there: none
    // for information, one for a warning.
    collect_nodes(rig.page, 1, [](const TestNode& n) { return n.kind == vyx::ViewKind::Image; }, images);
    EXPECT_EQ(images.size(), information ? 0u : 1u);
  }
}

TEST(SettingsActionBar, EachButtonPostsItsKindWithTheTokenAndReloadResetsTheRows) {
  BarRig rig;
  std::optional<WorkflowProjection> projection = controls_test_projection();
  // This outcome is what puts Reload and Reapply in the bar, so that all four buttons can be
  // pressed.
  projection->settings_edits.at("demo").outcome = SettingsOutcome::ChangedElsewhere;
  // A token unlike the fixture's {7, 1}, so the check below shows that it was read from this
  // entry.
  projection->settings_edits.at("demo").token = OperationToken{9, 4};
  rig.show(projection);
  // Starts at 3 so that the single Reload press must leave exactly 4. Save, Apply and Reapply must
  // not raise it.
  rig.page.h.act([&] { rig.generation.set(3); });
  for (const char* label : {"Save", "Apply", "Reapply", kReloadSettingsLabel}) {
    ASSERT_TRUE(rig.page.press(rig.page.by_label(label))) << label;
  }
  const std::vector<workflow::MeshAction> posted = posted_controls_actions(rig.page);
  ASSERT_EQ(posted.size(), 4u);
  // In the order of the presses above: Save 10, Apply 11, Reapply 13, Reload 12.
  const uint8_t kinds[] = {10, 11, 13, 12};
  for (size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].mesh_id, "demo");
    EXPECT_EQ(posted[i].operation_token, (OperationToken{9, 4}));
    EXPECT_EQ(workflow::mesh_action_kind_byte(posted[i].action), kinds[i]) << i;
  }
  EXPECT_EQ(rig.generation.get_untracked(), 4u);

  // Disabled buttons post nothing.
  projection->settings_edits.at("demo").busy = true;
  rig.show(projection, {{texts::SettingsRowKey::Mtu, kMtuMessage}});
  // Presses every button, Leave included, and ignores the results, since a disabled button may
  // refuse the press.
  for (const TestNode* button : nodes_with_role(rig.page, "button")) rig.page.press(button);
  EXPECT_TRUE(rig.page.posted().empty());
  // The message is still there, so the disabled Reload did not reset the rows either.
  EXPECT_EQ(rig.messages.get_untracked().size(), 1u);
}

// Runs on the whole page, because what Reload drops is held by the page's rows: the MTU's
// validation message and the texts typed but not taken up by a projection.
TEST(SettingsActionBar, ReloadOnThePageDropsMessagesAndPendingTexts) {
  PageFixture page(900, 2000);
  page.mount_main_window();
  WorkflowProjection projection = controls_test_projection();
  page.publish(projection);
  // The typed digit leaves the field outside 576 to 9000, which raises the message and blocks
  // Save. The name typed next is valid but is never published back.
  ASSERT_TRUE(page.type(page.by_label("Overlay MTU"), "1"));
  ASSERT_TRUE(page.type(page.by_label("Display name"), "Beta"));
  EXPECT_NE(page.by_text(kMtuMessage), nullptr);
  EXPECT_NE(page.by_label("Save. Fix the highlighted settings first."), nullptr);
  // Discards the edits posted while typing, so that only Reload's action is counted later.
  page.posted();

  projection.settings_edits.at("demo").outcome = SettingsOutcome::ChangedElsewhere;
  page.publish(projection);
  // The row's message stands before the outcome's text.
  EXPECT_EQ(page.by_text("Settings changed elsewhere. Reload discards these edits; Reapply keeps them."), nullptr);
  ASSERT_TRUE(page.press(page.by_label(kReloadSettingsLabel)));
  // With the message dropped, the outcome's text gets its turn on the message line.
  EXPECT_EQ(page.by_text(kMtuMessage), nullptr);
  EXPECT_NE(page.by_text("Settings changed elsewhere. Reload discards these edits; Reapply keeps them."), nullptr);
  // Both fields fall back to the published draft, which never received the typed texts: the MTU is
  // 1400 and the name is "Alpha" again.
  EXPECT_EQ(page.by_label("Overlay MTU")->input_value, "1400");
  EXPECT_EQ(page.by_label("Display name")->input_value, "Alpha");
  const std::vector<workflow::MeshAction> posted = posted_controls_actions(page);
  // Resetting the rows posts nothing of its own; Reload is the only action.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<mesh_action::Reload>(posted[0].action));

  // The page ends with the bar: Leave, Apply, Save last.
  projection.settings_edits.at("demo").outcome = SettingsOutcome::None;
  page.publish(projection);
  const std::vector<std::string> texts = page.texts();
  EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()), (std::vector<std::string>{"Leave", "Apply", "Save"}));
}

TEST(ClearPasswordButton, PostsAnEmptyPasswordOnlyWhenTheMembershipMayChange) {
  PageFixture page(900, 2000);
  page.mount_main_window();
  config::PeerSettings draft = controls_test_draft();
  draft.rendezvous_endpoints = {"corvanta://rendezvous.corvanta-sim.invalid"};  // a Password row
  WorkflowProjection projection = controls_test_projection(draft);
  page.publish(projection);
  ASSERT_TRUE(page.type(page.by_label("Password"), "s3cret"));
  // Drops the edits posted by typing, so that the press on Clear stands alone.
  page.posted();
  ASSERT_TRUE(page.press(page.by_label("Clear")));
  const std::vector<workflow::MeshAction> posted = posted_controls_actions(page);
  ASSERT_EQ(posted.size(), 1u);
  // Clear has no action kind of its own: it is an ordinary password edit that carries an empty
  // secret.
  const auto& edit = std::get<mesh_action::EditSetting>(posted[0].action).edit;
  EXPECT_TRUE(std::get<setting_edit::RendezvousPassword>(edit).password.empty());
  EXPECT_EQ(posted[0].operation_token, (OperationToken{7, 1}));
  // What was typed goes from the field with the draft's password.
  EXPECT_EQ(page.by_label("Password")->input_value, "");

  // A busy entry keeps the button in place, since it still has a password, but disables it and
  // puts the reason in its label.
  projection.settings_edits.at("demo").busy = true;
  page.publish(projection);
  const TestNode* clear = page.by_label("Clear. Wait for the current change to finish.");
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->props->disabled);
  page.press(clear);
  EXPECT_TRUE(page.posted().empty());
}

// Works on a real autostart entry in a temporary config directory. The switch must show whether
// the file exists, both after a removal that failed and after one that worked.
TEST(LaunchAtLoginSwitch, ReadsTheEntryAndShowsWhatTheDiskHoldsAfterAFailure) {
  corvanta::testing::TempDir config;
  corvanta::testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().c_str());
  const std::filesystem::path entry = config.path() / "autostart/corvanta.desktop";
  std::filesystem::create_directories(entry.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // page reads it.
  std::ofstream(entry) << "[Desktop Entry]\n";
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(controls_test_projection());  // its summary says "Unavailable": ignored
  // Looks the control up anew for each check, so it sees the state after the latest render. A
  // missing control also gives false, which is why its presence is asserted first.
  auto checked = [&] {
    const TestNode* control = page.by_label("Launch at login");
    return control && control->props->checked == vyx::CheckState::True;
  };
  ASSERT_NE(page.by_label("Launch at login"), nullptr);
  EXPECT_TRUE(checked());

  // Off, while the entry cannot go: the switch stays on and says why.
  std::filesystem::permissions(entry.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root is not held back by these permissions, so for root the first press already removes the
  // entry and the checks for the refusal are skipped.
  const bool can_refuse = ::geteuid() != 0;
  ASSERT_TRUE(page.press(page.by_label("Launch at login")));
  if (can_refuse) {
    EXPECT_TRUE(checked());
    bool error_shown = false;
    for (const std::string& text : page.texts()) error_shown = error_shown || text.starts_with("Couldn't change: ");
    EXPECT_TRUE(error_shown);
  }
  // Restored before the next press so that the removal can succeed, and so that the temporary
  // directory can be cleaned up.
  std::filesystem::permissions(entry.parent_path(), std::filesystem::perms::owner_all);

  // A successful toggle clears the error.
  if (can_refuse) {
    // Pressed again only if the first press was refused. For root the switch is already off, and a
    // second press would turn it on again.
    ASSERT_TRUE(page.press(page.by_label("Launch at login")));
  }
  EXPECT_FALSE(checked());
  EXPECT_FALSE(std::filesystem::exists(entry));
  for (const std::string& text : page.texts()) EXPECT_FALSE(text.starts_with("Couldn't change: ")) << text;
  EXPECT_TRUE(page.posted().empty());  // the workflow takes no part
}

TEST(LaunchAtLoginSwitch, UnavailableWithoutAnAutostartPlace) {
  // Both variables are unset because the config directory is looked for under `HOME` when
  // `XDG_CONFIG_HOME` is missing. Leaving either one set would give the entry a place.
  corvanta::testing::ScopedEnv config_home("XDG_CONFIG_HOME", nullptr);
  corvanta::testing::ScopedEnv home("HOME", nullptr);
  PageFixture page(900, 2000);
  page.mount_main_window();
  page.publish(controls_test_projection());
  const TestNode* locked = page.by_label("Launch at login, Unavailable");
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->props->disabled);
  // Labels are matched whole, so the plain name must no longer be found once ", Unavailable" is
  // part of it.
  EXPECT_EQ(page.by_label("Launch at login"), nullptr);
}

// A press asks for the opposite of what the projection says, and the switch moves only when a
// later projection agrees. That is checked from off to on and then from on to off.
TEST(ApprovalSwitch, PostsTheOppositeAndFollowsOnlyTheProjection) {
  PageFixture page(900, 2000);
  page.mount_main_window();
  WorkflowProjection projection = controls_test_projection();
  page.publish(projection);
  auto checked = [&] { return page.by_label("Require approval to join")->props->checked == vyx::CheckState::True; };
  EXPECT_FALSE(checked());
  // Empties the list so that the next count covers just the press.
  page.posted();
  ASSERT_TRUE(page.press(page.by_label("Require approval to join")));
  std::vector<UiAction> posted = page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::get<workflow::command::SetRequireApproval>(
                  std::get<workflow::ui_action::Carried>(posted[0]).command)
                  .on);
  EXPECT_FALSE(checked());  // until the workflow says so

  projection.require_approval = true;
  // Published together with the new value to show that the notice is drawn in amber even while the
  // switch follows the projection.
  projection.preference_notice = "Couldn't save this preference.";
  page.publish(projection);
  EXPECT_TRUE(checked());
  const vyx::TextStyleRun* notice = run_of(page, "Couldn't save this preference.");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->color, view::theme_palette().amber.light.rgba);
  // The projection now says on, so the same press must ask for off.
  ASSERT_TRUE(page.press(page.by_label("Require approval to join")));
  posted = page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(std::get<workflow::command::SetRequireApproval>(
                   std::get<workflow::ui_action::Carried>(posted[0]).command)
                   .on);
}

// Two rules are checked. Files needs an export folder for any level but Off, and a folder of
// spaces counts as none. Writes may not go beyond Files, in the order Off, Owner, Admin, Member:
// with Files at Admin only Member is disabled, and with Files at Off only Off is left. Shell,
// Ports and Desktop have no such limits.
TEST(AccessLevelOptions, RulesOfFilesAndWrites) {
  struct Case {
    AccessService service;
    std::string export_root;
    AccessLevel files;
    std::vector<bool> disabled;  // off, owner, admin, member
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {AccessService::Files, "   ", AccessLevel::Off, {false, true, true, true},
       {"", "Needs an export folder", "Needs an export folder", "Needs an export folder"}},
      {AccessService::Files, "", AccessLevel::Member, {false, true, true, true},
       {"", "Needs an export folder", "Needs an export folder", "Needs an export folder"}},
      {AccessService::Files, " /srv ", AccessLevel::Off, {false, false, false, false}, {"", "", "", ""}},
      {AccessService::FilesWrite, "/srv", AccessLevel::Admin, {false, false, false, true},
       {"", "", "", "Can't be wider than Files"}},
      {AccessService::FilesWrite, "/srv", AccessLevel::Off, {false, true, true, true},
       {"", "Can't be wider than Files", "Can't be wider than Files", "Can't be wider than Files"}},
      {AccessService::Shell, "", AccessLevel::Off, {false, false, false, false}, {"", "", "", ""}},
      {AccessService::Ports, "", AccessLevel::Off, {false, false, false, false}, {"", "", "", ""}},
      {AccessService::Desktop, "", AccessLevel::Off, {false, false, false, false}, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.service)) + " '" + c.export_root + "'");
    // Only the folder and the Files level vary. The draft is copied into the projection, so it can
    // be used again below for the notes.
    config::PeerSettings draft = controls_test_draft();
    draft.export_root = c.export_root;
    draft.files_access = c.files;
    const std::optional<WorkflowProjection> projection = controls_test_projection(draft);
    const std::vector<vyx::SelectOption> options = access_level_options(projection, "demo", c.service);
    ASSERT_EQ(options.size(), 4u);
    const char* labels[] = {"Off", "Owner", "Admins", "Members"};
    const char* values[] = {"off", "owner", "admin", "member"};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(options[i].label, labels[i]);
      EXPECT_EQ(options[i].value, values[i]);
      EXPECT_EQ(options[i].disabled, c.disabled[i]) << labels[i];
      // Each option's word is turned back into a level and its note asked for directly, so the
      // note and the disabled state are checked against the same draft. No note counts as an empty
      // text.
      EXPECT_EQ(sharing_level_note(c.service, *access_level_of_word(values[i]), draft).value_or(""), c.notes[i])
          << labels[i];
    }
  }
  // Without the mesh's entry: no options, no value, the summary's word.
  std::optional<WorkflowProjection> projection = controls_test_projection();
  // With an entry the draft's level wins, and the summary word "Members" is ignored.
  EXPECT_EQ(access_level_trigger_text(projection, "demo", AccessService::Shell, "Members"), "Owner");
  EXPECT_EQ(access_level_value(projection, "demo", AccessService::Shell), "owner");
  // From here on there is no draft to read: the options are empty, the value is absent and the
  // trigger falls back to the summary word.
  projection->settings_edits.clear();
  EXPECT_TRUE(access_level_options(projection, "demo", AccessService::Shell).empty());
  EXPECT_EQ(access_level_value(projection, "demo", AccessService::Shell), std::nullopt);
  EXPECT_EQ(access_level_trigger_text(projection, "demo", AccessService::Shell, "Members"), "Members");
  EXPECT_EQ(access_level_value(std::nullopt, "demo", AccessService::Shell), std::nullopt);
}

// The combo box of the selector whose row is labelled `label`: the selectors
// stand in the page's row order.
const TestNode* selector_trigger(const PageFixture& page, const std::string& label) {
  // Selectors are found by position, so this list must follow the page's row order. An unknown
  // label, or a page with fewer combo boxes, gives null.
  const char* order[] = {"Shell", "Files", "Writes", "Ports", "Desktop"};
  const std::vector<const TestNode*> boxes = nodes_with_role(page, "combobox");
  for (size_t i = 0; i < std::size(order) && i < boxes.size(); ++i) {
    if (label == order[i]) return boxes[i];
  }
  return nullptr;
}

TEST(AccessLevelSelector, TheOpenListMarksTheDraftsLevelAndChoosingPostsTheEdit) {
  PageFixture page(900, 2400);
  page.mount_main_window();
  WorkflowProjection projection = controls_test_projection();
  page.publish(projection);
  ASSERT_EQ(nodes_with_role(page, "combobox").size(), 5u);
  // The Shell row must not appear in its locked form, whose label would carry the level and the
  // reason.
  EXPECT_EQ(page.by_label("Shell, Owner. " + std::string(kLockedSettingReason)), nullptr);
  // The closed selector: the level in the field box, 130 wide.
  for (const TestNode* trigger : nodes_with_role(page, "combobox")) {
    // The trigger wraps a single box: the width is measured on the trigger, the fill and the
    // height on the box inside it.
    ASSERT_EQ(trigger->children.size(), 1u);
    const TestNode* box = page.h.host->node(trigger->children.front());
    EXPECT_EQ(box->style->background.rgba, view::theme_palette().subtle_fill.light.rgba);
    EXPECT_FLOAT_EQ(trigger->frame.width, 130);
    EXPECT_GE(box->frame.height, 28);
  }

  // Writes is opened because its options are limited by another setting: Files at Admin leaves
  // Admins enabled and disables Members.
  ASSERT_TRUE(page.press(selector_trigger(page, "Writes")));
  std::vector<const TestNode*> options = nodes_with_role(page, "option");
  ASSERT_EQ(options.size(), 4u);
  EXPECT_FALSE(options[2]->props->disabled);
  EXPECT_TRUE(options[3]->props->disabled);  // Members: wider than Files at Admins
  EXPECT_NE(page.by_text("Can't be wider than Files"), nullptr);
  // The draft's level (Owner) is bold with its mark shown; the others keep an invisible one.
  for (size_t i = 0; i < options.size(); ++i) {
    // A mark is found by its shape, a styled node whose first child is an image. Every option must
    // have exactly one, so showing the chosen level changes opacity and not the presence of the
    // mark.
    std::vector<const TestNode*> marks;
    collect_nodes(page, options[i]->id, [&](const TestNode& n) {
      return n.style && !n.children.empty() && page.h.host->node(n.children.front())->kind == vyx::ViewKind::Image;
    }, marks);
    ASSERT_EQ(marks.size(), 1u) << i;
    // Index 1 is Owner, the level of Writes in the draft.
    EXPECT_EQ(marks[0]->style->opacity, i == 1 ? 1.0f : 0.0f) << i;
  }
  // Takes the weight of the first text run in the option, its label. Zero stands for an option
  // without text, which no expected weight equals.
  auto option_weight = [&](const TestNode* option) {
    std::vector<const TestNode*> labels;
    collect_nodes(page, option->id, [](const TestNode& n) { return n.text && !n.text->runs.empty(); }, labels);
    return labels.empty() ? 0 : labels.front()->text->runs.front().weight;
  };
  EXPECT_EQ(option_weight(options[1]), 600);
  EXPECT_EQ(option_weight(options[2]), 400);

  // A disabled option takes no choice; an enabled one posts the edit and closes the list.
  page.posted();
  // Pressing the disabled Members posts nothing and leaves the list open, since the next step
  // picks Off from that same list.
  page.press(options[3]);
  EXPECT_TRUE(page.posted().empty());
  ASSERT_TRUE(page.press(nodes_with_role(page, "option")[0]));
  EXPECT_TRUE(nodes_with_role(page, "option").empty());
  std::vector<workflow::MeshAction> posted = posted_controls_actions(page);
  ASSERT_EQ(posted.size(), 1u);
  auto access = std::get<setting_edit::Access>(std::get<mesh_action::EditSetting>(posted[0].action).edit);
  EXPECT_EQ(access.service, AccessService::FilesWrite);
  // The first option is Off, and the service shows that the edit went to Writes and not to Files.
  EXPECT_EQ(access.level, AccessLevel::Off);
  EXPECT_EQ(posted[0].operation_token, (OperationToken{7, 1}));

  // Admins on Desktop; the trigger follows only the projection.
  ASSERT_TRUE(page.press(selector_trigger(page, "Desktop")));
  ASSERT_TRUE(page.press(nodes_with_role(page, "option")[2]));
  posted = posted_controls_actions(page);
  ASSERT_EQ(posted.size(), 1u);
  access = std::get<setting_edit::Access>(std::get<mesh_action::EditSetting>(posted[0].action).edit);
  EXPECT_EQ(access.service, AccessService::Desktop);
  EXPECT_EQ(access.level, AccessLevel::Admin);
  // Named by its row, its value the level.
  EXPECT_EQ(*selector_trigger(page, "Desktop")->props->label, "Desktop");
  // The choice has been posted, but the published draft still has Desktop at Off, so the trigger
  // does not change yet.
  EXPECT_EQ(*selector_trigger(page, "Desktop")->props->value->text, "Off");
  // Stands in for the workflow taking up the edit; publishing it is what moves the trigger to
  // "Admins".
  projection.settings_edits.at("demo").draft.desktop_access = AccessLevel::Admin;
  page.publish(projection);
  EXPECT_EQ(*selector_trigger(page, "Desktop")->props->value->text, "Admins");
}

TEST(AccessLevelSelector, KeysOpenTheListAndChoose) {
  PageFixture page(900, 2400);
  page.mount_main_window();
  page.publish(controls_test_projection());
  // Tab through the page until the Shell selector holds the focus, then open it with Space.
  for (int i = 0; i < 12 && nodes_with_role(page, "option").empty(); ++i) {
    ASSERT_TRUE(page.tab());
    page.space();
  }
  page.posted();  // what Space did to the controls before it (the password's Clear)
  std::vector<const TestNode*> options = nodes_with_role(page, "option");
  ASSERT_EQ(options.size(), 4u);
  EXPECT_TRUE(options[1]->props->selected);  // Shell at Owner
  // The open list's own keys are the latest bindings of their names.
  auto fire_latest = [&](const std::string& name) {
    const vyx::KeyBinding* latest = nullptr;
    for (const vyx::KeyBinding& b : page.h.ctx.key_bindings()->bindings()) {
      if (*b.name == name) latest = &b;
    }
    if (!latest) return false;
    page.h.ctx.key_bindings()->fire(latest->id);
    page.h.update();
    return true;
  };
  // The highlight starts on the selected Owner, so one step down reaches Admins and Enter chooses
  // it.
  ASSERT_TRUE(fire_latest("down"));
  ASSERT_TRUE(fire_latest("enter"));
  const std::vector<workflow::MeshAction> posted = posted_controls_actions(page);
  ASSERT_EQ(posted.size(), 1u);
  const auto access = std::get<setting_edit::Access>(std::get<mesh_action::EditSetting>(posted[0].action).edit);
  EXPECT_EQ(access.service, AccessService::Shell);
  EXPECT_EQ(access.level, AccessLevel::Admin);
}

// Calls the handler directly with choices that cannot become an edit: words that name no level,
// then a good word while there is no projection.
TEST(AccessLevelSelector, UnknownWordsAndMissingEntriesPostNothing) {
  PageFixture page;
  vyx::Signal<std::optional<WorkflowProjection>> projection =
      page.h.signal(std::optional<WorkflowProjection>(controls_test_projection()));
  SettingsPageState state{projection, std::string("demo"), page.context.actions->sender, view::theme_palette(),
                          page.h.signal(ValidationMessages{}), page.h.signal(uint64_t{0})};
  // "members" resembles the option's label, but the value that the options carry is "member".
  on_access_level_chosen(state, AccessService::Ports, "members");
  on_access_level_chosen(state, AccessService::Ports, "");
  EXPECT_TRUE(page.posted().empty());
  // Takes away the entry, and with it the operation token that an edit is posted with.
  page.h.act([&] { projection.set(std::nullopt); });
  on_access_level_chosen(state, AccessService::Ports, "member");
  EXPECT_TRUE(page.posted().empty());
  page.h.act([&] { projection.set(controls_test_projection()); });
  // The same call with the projection back posts one action, so the silence above came from the
  // missing projection and not from the word.
  on_access_level_chosen(state, AccessService::Ports, "member");
  EXPECT_EQ(page.posted().size(), 1u);
}

}  // namespace
}  // namespace corvanta::app::pages
