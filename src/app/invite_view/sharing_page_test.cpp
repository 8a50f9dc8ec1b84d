// The add-device wizard's sharing step over made-up step records in the real
// main window body: the editor's cards, the level pickers and their posts,
// the save outcome, Escape and the entrance hold.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/app/invite_view/level_picker.hpp"
#include "src/app/invite_view/sharing_editor.hpp"
#include "src/app/invite_view/sharing_page.hpp"
#include "src/app/pages/page_fixture.hpp"

namespace corvanta::app::invite_view {
namespace {

using pages::testing::made_up_mesh;
using pages::testing::made_up_projection;
using pages::testing::PageFixture;
using pages::testing::TestNode;
using workflow::InviteWizardState;
using workflow::UiAction;

// The record the tests start from: the device has joined as a member, Shell is at Owner, and the
// rest keeps its defaults, which the tests take as Files off, no folder, no ports and no save
// under way. A test copies it and changes the fields it is about.
workflow::SharingStepView sharing_step() {
  workflow::SharingStepView step;
  step.mesh_name = "Demo Mesh";
  step.device_name = "Pixel";
  step.role.device_name = "Pixel";
  step.role.texts.title = "Pixel's role";
  step.role.texts.role = texts::Role(texts::Role::Kind::Member);
  step.role.texts.can_change = true;
  step.levels.shell = AccessLevel::Owner;
  return step;
}

// Shows step records in the mounted main window and reads the result back from the host's node
// tree. A test publishes a step with show, finds nodes by id, label or accessibility role, presses
// them, and then looks at what was posted. The posts do not change the step, so a test that wants
// to see an outcome must show a changed record itself.
struct SharingBench {
  explicit SharingBench(float width = 640) : page(width, 1400) { page.mount_main_window(); }
  void show(const workflow::SharingStepView& step) { page.publish(projection_of(step)); }
  // As show, with the batch that renders the step carrying `animation`.
  void show_animated(const workflow::SharingStepView& step, const vyx::LayoutAnimationConfig& animation) {
    const workflow::WorkflowProjection projection = projection_of(step);
    // The meshes go in twice, as the snapshot's own field and inside the projection, both from the
    // same source so that they agree.
    view::ViewSnapshot snapshot;
    snapshot.meshes = projection.meshes;
    snapshot.projection = projection;
    view::publish_view(page.context, std::move(snapshot));
    // The view task's wake, handled before the update that renders.
    std::vector<vyx::IdleBarrier> idle;
    for (vyx::MailboxItem& item : page.h.mailbox->take_all()) page.h.ctx.handle(item, idle);
    // Set after the mailbox is drained and right before the update, so that the batch which
    // renders the step is the one that carries the animation.
    page.h.ctx.animate_batch(animation);
    page.h.update();
  }
  // A projection with the wizard past joining: the phase is Joined, the service is Ready and the
  // instance is the id of the one mesh, "demo". It is static so that a test can take the
  // projection and alter it before publishing.
  static workflow::WorkflowProjection projection_of(const workflow::SharingStepView& step) {
    InviteWizardState state;
    state.instance = "demo";
    state.mesh_name = "Demo Mesh";
    state.phase = {InvitePhase::Kind::Joined, "peer"};
    state.readiness = {workflow::ServiceReadiness::Kind::Ready, {}};
    state.sharing = step;
    workflow::WorkflowProjection projection = made_up_projection({made_up_mesh("demo", "Demo Mesh")});
    projection.invite_wizard = state;
    return projection;
  }
  // The nodes of a role at or under `top`, parents before children and siblings in tree order, so
  // an index into the result follows the order of the list. A null `top` gives an empty result,
  // which lets callers pass a failed lookup straight in.
  std::vector<const TestNode*> below(const TestNode* top, const std::string& role) const {
    std::vector<const TestNode*> out;
    if (top) collect(top->id, role, out);
    return out;
  }
  // The picker's combobox, or null when the page has no picker of that name.
  const TestNode* trigger(const std::string& picker) const {
    std::vector<const TestNode*> boxes = below(page.by_id("level-picker:" + picker), "combobox");
    return boxes.empty() ? nullptr : boxes.front();
  }
  // Searched from host node 1 and not under the picker, so the options count wherever in that tree
  // the list is drawn. The tests read an empty result as "no list is open".
  std::vector<const TestNode*> options() const { return below(page.h.host->node(1), "option"); }
  bool open(const std::string& picker) { return page.press(trigger(picker)); }
  // The background of a card's content box: its tint.
  uint32_t tint_of(const std::string& card) const {
    // Zero stands for no tint but also for a missing card, a card without children or a node
    // without style. A check for zero therefore needs its own check that the card is there, as the
    // Ports one has.
    const TestNode* outer = page.by_id("sharing-card:" + card);
    if (!outer || outer->children.empty()) return 0;
    const TestNode* fill = page.h.host->node(outer->children.front());
    return fill && fill->style ? fill->style->background.rgba : 0;
  }
  PageFixture page;

 private:
  void collect(uint32_t id, const std::string& role, std::vector<const TestNode*>& out) const {
    const TestNode* n = page.h.host->node(id);
    if (!n) return;
    // The role's name is looked up and dereferenced without a check, so it must be one that
    // accessibility_role knows.
    if (n->props && n->props->role == *vyx::accessibility_role(role)) out.push_back(n);
    for (uint32_t kid : n->children) collect(kid, role, out);
  }
};

// Null for a post of another kind, so callers assert on the pointer before they read the level.
const workflow::command::SetShareLevel* sharing_level_post(const UiAction& action) {
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&action);
  return carried ? std::get_if<workflow::command::SetShareLevel>(&carried->command) : nullptr;
}

// Only the argument's type counts, not its value: callers pass a default-made command, and the
// variant is asked whether it holds that type.
bool sharing_posted(const UiAction& action, auto command_type) {
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&action);
  return carried && std::holds_alternative<decltype(command_type)>(carried->command);
}

// The options stand in the order Off, Owner, Admin, Member, and the level of Files caps the list.
// Files at Admin disables just Member; Files off leaves only Off, so three are disabled; Files at
// Member disables none.
TEST(LevelPicker, WritesOffersNothingWiderThanFiles) {
  struct Case {
    AccessLevel files;
    std::vector<bool> disabled;
  };
  const Case cases[] = {
      {AccessLevel::Admin, {false, false, false, true}},
      {AccessLevel::Off, {false, true, true, true}},
      {AccessLevel::Member, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SharingBench w;
    workflow::SharingStepView step = sharing_step();
    step.levels.files = c.files;
    step.export_path = "/home/u/Shared";
    w.show(step);
    ASSERT_TRUE(w.open("Writes"));
    const std::vector<const TestNode*> options = w.options();
    ASSERT_EQ(options.size(), 4u);
    size_t notes = 0;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(options[i]->props->disabled, c.disabled[i]) << i;
      if (c.disabled[i]) ++notes;
    }
    // Counts the note over all texts of the page, so it also catches a note beside an enabled
    // option: with Files off exactly three must show.
    size_t shown_notes = 0;
    for (const std::string& text : w.page.texts()) shown_notes += text == kWiderThanFilesNote;
    EXPECT_EQ(shown_notes, notes);
  }
  // Without a cap nothing is disabled, so no note either.
  for (const vyx::SelectOption& option : level_options(std::nullopt)) EXPECT_FALSE(option.disabled);
}

// Covers both ways a choice can go. Files without a folder asks for one first and hands the wanted
// level along, except for "off", which needs no folder and posts directly. Shell posts its level
// even with the no-folder flag set. The current level, an unknown word and no word at all post
// nothing.
TEST(LevelPicker, ChoosingPostsTheLevelOrAsksForAFolderFirst) {
  struct Case {
    std::optional<std::string> word;
    AccessLevel current;
    SharedService service;
    bool no_folder;
    std::optional<AccessLevel> chooser;  // ChooseExportFolder with this level
    std::optional<uint8_t> level;        // else SetShareLevel with this level
  };
  // The numbers are the levels as the command carries them: 0 for off, 1 for owner and 3 for
  // member. A row with neither a chooser nor a level expects no post.
  const Case cases[] = {
      {"member", AccessLevel::Off, SharedService::Files, true, AccessLevel::Member, std::nullopt},
      {"off", AccessLevel::Admin, SharedService::Files, true, std::nullopt, 0},
      {"owner", AccessLevel::Off, SharedService::Files, false, std::nullopt, 1},
      {"member", AccessLevel::Off, SharedService::Shell, true, std::nullopt, 3},
      {"admin", AccessLevel::Admin, SharedService::Ports, false, std::nullopt, std::nullopt},
      {"everyone", AccessLevel::Off, SharedService::Shell, false, std::nullopt, std::nullopt},
      {std::nullopt, AccessLevel::Off, SharedService::Shell, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PageFixture page;
    choose_level(c.word, c.current, LevelPostingContext{page.context.actions->sender, c.service, c.no_folder});
    const std::vector<UiAction> posted = page.posted();
    const std::string what = c.word.value_or("(none)");
    if (!c.chooser && !c.level) {
      EXPECT_TRUE(posted.empty()) << what;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << what;
    if (c.chooser) {
      const auto* choose = std::get_if<workflow::ui_action::ChooseExportFolder>(&posted[0]);
      ASSERT_NE(choose, nullptr) << what;
      EXPECT_EQ(choose->level, c.chooser);
    } else {
      const workflow::command::SetShareLevel* set = sharing_level_post(posted[0]);
      ASSERT_NE(set, nullptr) << what;
      EXPECT_EQ(set->level, *c.level);
      EXPECT_EQ(set->which, static_cast<uint8_t>(c.service));
    }
  }
}

// Names as long as the forms allow, in the narrowest window: the headline
// wraps inside the page.
TEST(SharingPage, LongNamesWrapInsideThePage) {
  SharingBench w(560);
  workflow::SharingStepView step = sharing_step();
  step.device_name = "Workstation of Grandmother Eleanor in the basement by the boiler";
  step.mesh_name = "The Extraordinarily Long Family Mesh Name Abcdef";
  w.show(step);
  float bottom = 0;
  // The three parts of the headline are separate text nodes. Each must lie within the 560 px and
  // start no higher than the bottom of the one before, with half a pixel allowed for rounding, so
  // these names must take at least three lines.
  for (const std::string& text : {step.device_name, std::string(" is in "), step.mesh_name}) {
    const TestNode* node = w.page.by_text(text);
    ASSERT_NE(node, nullptr) << text;
    const vyx::Rect r = w.page.h.host->root_rect(node->id);
    EXPECT_GE(r.x, 0) << text;
    EXPECT_LE(r.x + r.width, 560) << text;
    EXPECT_GE(r.y + 0.5f, bottom) << text << " on a line below the one before";
    bottom = r.y + r.height;
  }
}

// The glow stands centred behind the badge however wide the window is.
TEST(SharingPage, TheGlowIsCentredAtAnyWidth) {
  // At 640 px the glow is wider than the page, so centring puts its left edge at -20: -20 + 680 /
  // 2 = 320.
  SharingBench w;
  w.show(sharing_step());
  const TestNode* glow = w.page.by_id("sharing-glow");
  ASSERT_NE(glow, nullptr);
  const vyx::Rect at = w.page.h.host->root_rect(glow->id);
  EXPECT_FLOAT_EQ(at.width, 680);
  EXPECT_FLOAT_EQ(at.x + at.width / 2, 320);  // the page is 640 wide
}

TEST(SharingPage, ShowsTheJoinedDeviceTheRoleCardAndEveryCard) {
  SharingBench w;
  w.show(sharing_step());
  for (const char* text : {"Pixel", " is in ", "Demo Mesh", "Share more of this computer with Pixel", "Pixel's role",
                           "This computer shares", "Who in Demo Mesh can use each service on this computer",
                           "No folder chosen", "Files", "Shell", "Writes", "Remote Desktop",
                           "Browse and copy files from a folder you choose."}) {
    EXPECT_NE(w.page.by_text(text), nullptr) << text;
  }
  EXPECT_NE(w.page.by_id("sharing-glow"), nullptr);
  EXPECT_NE(w.page.by_id("success-badge"), nullptr);
  EXPECT_NE(w.page.by_label("Choose\u2026"), nullptr);
  // Named by its service, its value the level.
  EXPECT_EQ(*w.trigger("Shell")->props->label, "Shell");
  EXPECT_EQ(*w.trigger("Shell")->props->value->text, "Owner");
  // No ports flag: no Ports card. Shell is shared, so tinted; Files is off;
  // Remote Desktop is tinted even at Off.
  EXPECT_EQ(w.page.by_id("sharing-card:Ports"), nullptr);
  EXPECT_NE(w.tint_of("Shell"), 0u);
  EXPECT_EQ(w.tint_of("Files"), 0u);
  EXPECT_NE(w.tint_of("Remote Desktop"), 0u);

  // The same bench goes on with ports allowed: the card appears untinted at Off, and raising the
  // level to Admin tints it. The card's presence is asserted first because tint_of gives 0 for a
  // missing card as well.
  workflow::SharingStepView step = sharing_step();
  step.ports_allowed = true;
  w.show(step);
  ASSERT_NE(w.page.by_id("sharing-card:Ports"), nullptr);
  EXPECT_EQ(w.tint_of("Ports"), 0u);
  step.levels.ports = AccessLevel::Admin;
  w.show(step);
  EXPECT_NE(w.tint_of("Ports"), 0u);
  EXPECT_NE(w.page.by_text("Level for the ports this computer exposes without an @level suffix."), nullptr);
}

TEST(SharingPage, FilesWithoutAFolderOpensTheChooserAndTheCurrentLevelPostsNothing) {
  SharingBench w;
  workflow::SharingStepView step = sharing_step();
  w.show(step);
  ASSERT_TRUE(w.open("Files"));
  // Option 3 is Member. With no folder chosen the post is the chooser with that level in it, not a
  // SetShareLevel.
  ASSERT_TRUE(w.page.press(w.options()[3]));
  std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<workflow::ui_action::ChooseExportFolder>(posted[0]));
  EXPECT_EQ(std::get<workflow::ui_action::ChooseExportFolder>(posted[0]).level, AccessLevel::Member);

  ASSERT_TRUE(w.open("Shell"));
  ASSERT_TRUE(w.page.press(w.options()[1]));  // Owner, already current
  // posted() hands over what came in since the last call, so the chooser's post from above is no
  // longer in it and an empty result speaks for this press alone.
  EXPECT_TRUE(w.page.posted().empty());

  ASSERT_TRUE(w.page.press(w.page.by_label("Choose\u2026")));
  posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  // The button beside the folder asks for a folder only, so unlike the picker it carries no level.
  EXPECT_EQ(std::get<workflow::ui_action::ChooseExportFolder>(posted[0]).level, std::nullopt);

  // With a folder: Off for Files (at Admins) posts (0, 1), and the path shows.
  step.export_path = "/home/u/Shared";
  step.levels.files = AccessLevel::Admin;
  w.show(step);
  EXPECT_NE(w.page.by_text("/home/u/Shared"), nullptr);
  EXPECT_EQ(w.page.by_text("No folder chosen"), nullptr);
  ASSERT_TRUE(w.open("Files"));
  ASSERT_TRUE(w.page.press(w.options()[0]));
  posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  const workflow::command::SetShareLevel* set = sharing_level_post(posted[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->level, 0);
  EXPECT_EQ(set->which, 1);
}

// A save under way must block each route to a change: pressing a picker, reaching one by keyboard,
// and pressing the two buttons. Ports are allowed here so that all five pickers are on the page.
TEST(SharingPage, WhileSavingNothingOpensOrPosts) {
  SharingBench w;
  workflow::SharingStepView step = sharing_step();
  step.saving = true;
  step.ports_allowed = true;
  w.show(step);
  for (const char* picker : {"Files", "Shell", "Writes", "Ports", "Remote Desktop"}) {
    const TestNode* trigger = w.trigger(picker);
    ASSERT_NE(trigger, nullptr) << picker;
    EXPECT_TRUE(trigger->props->disabled) << picker;
    EXPECT_FLOAT_EQ(trigger->style->opacity, 0.45f) << picker;
    w.page.press(trigger);
    EXPECT_TRUE(w.options().empty()) << picker;
  }
  // A disabled button is found by its label with the reason added; the bare "Finish" would not
  // match it.
  EXPECT_NE(w.page.by_label("Choose\u2026. Settings are saving."), nullptr);
  EXPECT_NE(w.page.by_label("Finish. Settings are saving."), nullptr);
  // Tab never lands on a picker: with none registered, Space opens nothing.
  for (int i = 0; i < 12; ++i) {
    w.page.tab();
    w.page.space();
    EXPECT_TRUE(w.options().empty());
  }
  w.page.posted();  // the role card's segments are not the editor's
  w.page.press(w.page.by_label("Choose\u2026. Settings are saving."));
  w.page.press(w.page.by_label("Finish. Settings are saving."));
  EXPECT_TRUE(w.page.posted().empty());
}

TEST(SharingPage, TheRemoteDesktopCardEndsWithTheMeshsConsentButtons) {
  SharingBench w;
  workflow::SharingStepView step = sharing_step();
  w.show(step);
  EXPECT_EQ(w.page.by_id("sharing-desktop-actions"), nullptr) << "no empty row";

  // One action of each kind: the first can be taken and has no reason, the second has no action
  // but a reason, which its label then carries. Both name the mesh that the posted command must
  // hold.
  step.desktop_actions = {{"Ask again", control::ConsentAction::AskAgain, std::nullopt, "demo"},
                          {"Revoke", std::nullopt, "Sending the request to the daemon.", "demo"}};
  w.show(step);
  ASSERT_NE(w.page.by_id("sharing-desktop-actions"), nullptr);
  EXPECT_NE(w.page.by_label("Revoke. Sending the request to the daemon."), nullptr);
  ASSERT_TRUE(w.page.press(w.page.by_label("Ask again")));
  std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&posted[0]);
  ASSERT_NE(carried, nullptr);
  const auto* consent = std::get_if<workflow::command::DesktopConsent>(&carried->command);
  ASSERT_NE(consent, nullptr);
  EXPECT_EQ(consent->mesh_id, "demo");
  // AskAgain travels as the number 0 in the command.
  EXPECT_EQ(consent->action, 0);

  // While saving: the action's own reason first, else the saving one; nothing posts.
  step.saving = true;
  // Saving takes "Ask again" out of use with the general reason, while "Revoke", blocked already,
  // keeps its own.
  w.show(step);
  EXPECT_NE(w.page.by_label("Ask again. Settings are saving."), nullptr);
  EXPECT_NE(w.page.by_label("Revoke. Sending the request to the daemon."), nullptr);
  w.page.press(w.page.by_label("Ask again. Settings are saving."));
  EXPECT_TRUE(w.page.posted().empty());
}

TEST(SharingPage, FinishAndTheSaveOutcome) {
  SharingBench w;
  workflow::SharingStepView step = sharing_step();
  w.show(step);
  EXPECT_EQ(w.page.by_text(kSavedForNextStartText), nullptr);
  EXPECT_EQ(w.page.by_id("sharing-warning"), nullptr);
  ASSERT_TRUE(w.page.press(w.page.by_label("Finish")));
  std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(sharing_posted(posted[0], workflow::command::SaveShareLevels{}));

  step.saved = true;
  w.show(step);
  EXPECT_NE(w.page.by_text(kSavedForNextStartText), nullptr);
  // Cleared before the warning is set, because the page shows the saved text in preference to a
  // warning.
  step.saved = false;
  step.warning = "Couldn't save: disk full";
  w.show(step);
  EXPECT_EQ(w.page.by_text(kSavedForNextStartText), nullptr);
  ASSERT_NE(w.page.by_id("sharing-warning"), nullptr);
  const TestNode* warning = w.page.by_text("Couldn't save: disk full");
  ASSERT_NE(warning, nullptr);
  // The fixture draws in the light theme, so the run's colour is compared with the light half of
  // the palette's red.
  EXPECT_EQ(warning->text->runs.front().color, view::theme_palette().red.light.rgba);
}

// Follows Escape through its three owners. While a list is open the page's binding is gone, so the
// first press only closes the list; with the count back at 0 the second posts CloseInvite. With a
// notice up, the dialog's dismissal must be the single post.
TEST(SharingPage, AnOpenListKeepsEscapeThenEscapeClosesTheInvite) {
  SharingBench w;
  w.show(sharing_step());
  ASSERT_TRUE(w.open("Shell"));
  ASSERT_FALSE(w.options().empty());
  w.page.key(vyx::KeyKind::Escape);
  EXPECT_TRUE(w.options().empty()) << "Escape closed the list";
  EXPECT_TRUE(w.page.posted().empty()) << "and did not close the invite";
  ASSERT_TRUE(w.page.key(vyx::KeyKind::Escape));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(sharing_posted(posted[0], workflow::command::CloseInvite{}));

  // A notice on the role record takes Escape for its dismissal.
  workflow::SharingStepView step = sharing_step();
  step.role.texts.promoted_title = "Pixel is now an admin";
  step.role.texts.promoted_summary = "Admins can manage this mesh.";
  w.show(step);
  ASSERT_TRUE(w.page.key(vyx::KeyKind::Escape));
  const std::vector<UiAction> dismissed = w.page.posted();
  ASSERT_EQ(dismissed.size(), 1u);
  EXPECT_TRUE(sharing_posted(dismissed[0], workflow::command::DismissRoleNotice{}));
}

// The ops of the last batch that create views, each with whether a layout
// animation governed it.
std::vector<bool> sharing_created_animated(const PageFixture& page) {
  // Walks through the batches and clears the result at the start of each, so what is left belongs
  // to the last one. Within a batch an animation op governs the creates after it until the next
  // such op, hence the running flag. The result is empty if the last batch created no view, which
  // callers must rule out before they count.
  std::vector<bool> out;
  bool animated = false;
  for (const vyx::OpBatch& batch : page.h.host->batches) {
    animated = false;
    out.clear();
    for (const vyx::HostOp& op : batch) {
      if (const auto* set = std::get_if<vyx::op::SetLayoutAnimation>(&op)) animated = set->config.create.has_value();
      if (std::holds_alternative<vyx::op::CreateView>(op)) out.push_back(animated);
    }
  }
  return out;
}

// Three animated updates on one page: its entrance, a change while the hold lasts and a change
// after the timer. The first two may not create any view under the animation; the third must
// create at least one.
TEST(SharingPage, HoldsItsViewsOutOfTheEntranceTransitionUntilItsTimeHasPassed) {
  vyx::LayoutAnimationConfig fade;
  // Long enough that a loaded machine renders the page well within it.
  fade.create = vyx::LayoutTransitionSpec{vyx::LayoutCurve::EaseOut, 0, 2000, 0, vyx::LayoutProperty::Opacity};
  SharingBench w;
  // The wizard is open already (opening it starts every view afresh).
  workflow::WorkflowProjection joined = SharingBench::projection_of(sharing_step());
  // Published without the sharing step first, so that the next update brings in the page alone and
  // not the whole wizard.
  joined.invite_wizard->sharing.reset();
  w.page.publish(joined);
  workflow::SharingStepView step = sharing_step();
  w.show_animated(step, fade);
  std::vector<bool> created = sharing_created_animated(w.page);
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(std::count(created.begin(), created.end(), true), 0) << "held while it enters";
  ASSERT_TRUE(w.page.h.ctx.next_timer_deadline());

  // Until the timer fires a later animated change stays held too...
  step.warning = "First warning";
  w.show_animated(step, fade);
  created = sharing_created_animated(w.page);
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(std::count(created.begin(), created.end(), true), 0);

  // ...after it, the page's changes follow the transitions again.
  while (w.page.h.ctx.next_timer_deadline()) ASSERT_TRUE(w.page.h.run_next_timer());
  // Swapping the warning for the saved text again creates a view, this time with the hold
  // released.
  step.warning.reset();
  step.saved = true;
  w.show_animated(step, fade);
  created = sharing_created_animated(w.page);
  ASSERT_FALSE(created.empty());
  EXPECT_GT(std::count(created.begin(), created.end(), true), 0);
}

// A plain show has no transition time, so the hold starts out false and its helper returns before
// it starts a timer.
TEST(SharingPage, WithoutATransitionNothingIsHeldAndNoTimerRuns) {
  SharingBench w;
  w.show(sharing_step());
  EXPECT_FALSE(w.page.h.ctx.next_timer_deadline());
}

TEST(GlowBackground, IsARadialGradientOfTheThemesColour) {
  // The dark half has alpha 0x80 on purpose: the expected '#33CC66' ends at its closing quote, so
  // the alpha must not reach the SVG.
  const vyx::ThemedColor green(vyx::Color::rgb(0x22, 0xAA, 0x55), vyx::Color::rgba8(0x33, 0xCC, 0x66, 0x80));
  const std::string light = glow_background_svg(green, false);
  EXPECT_NE(light.find("xmlns='http://www.w3.org/2000/svg'"), std::string::npos);
  EXPECT_NE(light.find("width='680' height='680'"), std::string::npos);
  EXPECT_NE(light.find("r='0.5'"), std::string::npos);
  EXPECT_NE(light.find("<stop offset='0.0294' stop-color='#22AA55' stop-opacity='0.16'/>"), std::string::npos);
  EXPECT_NE(light.find("<stop offset='1' stop-color='#22AA55' stop-opacity='0'/>"), std::string::npos);
  EXPECT_NE(glow_background_svg(green, true).find("stop-color='#33CC66'"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::app::invite_view
