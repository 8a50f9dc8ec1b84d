// The add-device wizard over made-up wizard states in the real main window
// body, and its SVG texts as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/app/invite_view/invite_status.hpp"
#include "src/app/invite_view/invite_wizard_view.hpp"
#include "src/app/invite_view/role_card.hpp"
#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/invite_view/wizard_widgets.hpp"
#include "src/app/pages/main_window_content.hpp"
#include "src/app/pages/page_fixture.hpp"

namespace corvanta::app::invite_view {
namespace {

using pages::testing::made_up_mesh;
using pages::testing::made_up_projection;
using pages::testing::PageFixture;
using pages::testing::TestNode;
using workflow::InviteWizardState;
using workflow::ServiceReadiness;
using workflow::UiAction;
using workflow::WorkflowProjection;
using InviteReadiness = ServiceReadiness::Kind;
using InvitePhaseKind = InvitePhase::Kind;

// The copy test expects exactly this text back, and the once-per-link test appends a character to
// get a different link.
constexpr const char* kWizardLink = "corvanta://join?k=abcdefghijklmnop&m=Demo%20Mesh";

// The untroubled starting point: service ready, link on show, all 120 seconds left. Tests take a
// copy and change only the fields they are about, so a new field that alters the page belongs in
// those tests, not here.
InviteWizardState wizard_link_shown() {
  InviteWizardState state;
  state.instance = "demo";
  state.mesh_name = "Demo Mesh";
  state.mesh_display_name = "Demo Mesh";
  state.readiness = {InviteReadiness::Ready, {}};
  state.phase = {InvitePhaseKind::LinkShown, {}};
  state.link = kWizardLink;
  state.lifetime_secs = 120;
  state.seconds_left = 120;
  return state;
}

// The mesh carries the same "demo" and "Demo Mesh" as wizard_link_shown, so the wizard belongs to
// a mesh the projection lists.
WorkflowProjection wizard_projection(const InviteWizardState& state) {
  WorkflowProjection projection = made_up_projection({made_up_mesh("demo", "Demo Mesh")});
  projection.invite_wizard = state;
  return projection;
}

// Mounts the main window once and then publishes states into it. Calling show() twice on one bench
// therefore exercises an update of the live page, while a new bench starts from a fresh mount.
struct WizardBench {
  explicit WizardBench(float width = 640) : page(width, 900) { page.mount_main_window(); }
  void show(const InviteWizardState& state) { page.publish(wizard_projection(state)); }
  bool has_text(const std::string& text) const { return page.by_text(text) != nullptr; }
  float opacity_of(const std::string& id) const {
    const TestNode* node = page.by_id(id);
    // -1 is an opacity no test expects, so a missing element fails the comparison instead of
    // crashing it.
    return node && node->style ? node->style->opacity : -1;
  }
  PageFixture page;
};

// A wizard command is wrapped twice: the action must be Carried, and the command inside it must be
// the right one. get_if gives null for another action, so the helper answers false rather than
// throwing.
bool wizard_posted_close(const UiAction& action) {
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&action);
  return carried && std::holds_alternative<workflow::command::CloseInvite>(carried->command);
}
bool wizard_posted_dismiss(const UiAction& action) {
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&action);
  return carried && std::holds_alternative<workflow::command::DismissRoleNotice>(carried->command);
}
// Keeps three answers apart: approve, deny, and no decision at all. Comparing the result with
// false therefore fails when some other action was posted.
std::optional<bool> wizard_decision_of(const UiAction& action) {
  const auto* carried = std::get_if<workflow::ui_action::Carried>(&action);
  if (!carried) return std::nullopt;
  const auto* decide = std::get_if<workflow::command::DecideInvite>(&carried->command);
  return decide ? std::optional<bool>(decide->approve) : std::nullopt;
}

TEST(InviteWizard, TheHeaderFollowsReadinessPhaseAndTheFirstDeviceFlag) {
  struct Case {
    InviteReadiness readiness;
    InvitePhaseKind phase;
    bool first_device;
    const char* pill;
    const char* heading;
    const char* subtitle;
  };
  // The first two rows set readiness and phase against each other, and readiness wins: probing
  // hides a failed phase, and a failed service hides a link on show. The first-device flag shows
  // only in the ready heading; with a failure it changes nothing.
  const Case cases[] = {
      {InviteReadiness::Probing, InvitePhaseKind::Failed, false, "Setting up your mesh", "Getting your mesh ready",
       "Your invite will appear here in a moment."},
      {InviteReadiness::Failed, InvitePhaseKind::LinkShown, false, "Invite unavailable", "Let\u2019s try that again",
       "Your invite couldn\u2019t be prepared."},
      {InviteReadiness::Ready, InvitePhaseKind::Failed, true, "Invite unavailable", "Let\u2019s try that again",
       "Your invite couldn\u2019t be prepared."},
      {InviteReadiness::Ready, InvitePhaseKind::LinkShown, false, "Your mesh is ready", "Add a device",
       "Scan this code to connect this computer to your iPhone."},
      {InviteReadiness::Ready, InvitePhaseKind::Starting, true, "Your mesh is ready", "Add your first device",
       "Scan this code to connect this computer to your iPhone."},
  };
  for (const Case& c : cases) {
    // A fresh window for each row, so a text left from the row before cannot satisfy the checks.
    WizardBench w;
    InviteWizardState state = wizard_link_shown();
    state.readiness.kind = c.readiness;
    state.phase.kind = c.phase;
    state.first_device = c.first_device;
    w.show(state);
    EXPECT_TRUE(w.has_text(c.pill)) << c.heading;
    EXPECT_TRUE(w.has_text(c.heading)) << c.pill;
    EXPECT_TRUE(w.has_text(c.subtitle)) << c.heading;
  }
}

// A new mesh's first invite is no trap: Done and Escape leave it like any
// other, beside "Join an existing mesh…".
TEST(InviteWizard, EveryInviteLeavesWithDoneOrEscape) {
  for (bool first_device : {true, false}) {
    SCOPED_TRACE(first_device);
    WizardBench w;
    InviteWizardState state = wizard_link_shown();
    state.first_device = first_device;
    w.show(state);
    EXPECT_NE(w.page.by_label("Join an existing mesh\u2026"), nullptr);
    ASSERT_TRUE(w.page.key(vyx::KeyKind::Escape));
    std::vector<UiAction> posted = w.page.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(wizard_posted_close(posted[0]));
    ASSERT_TRUE(w.page.press(w.page.by_label("Done")));
    // The count is one again, not two, because posted() hands over only what was posted since it
    // was last called.
    posted = w.page.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(wizard_posted_close(posted[0]));
  }
}

TEST(InviteWizard, JoinAnExistingMeshClosesTheInviteAndOpensTheJoinTab) {
  WizardBench w;
  w.show(wizard_link_shown());
  ASSERT_TRUE(w.page.press(w.page.by_label("Join an existing mesh\u2026")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 2u);
  // The close comes before the navigation, and the indices hold the code to that order.
  EXPECT_TRUE(wizard_posted_close(posted[0]));
  const auto* navigate = std::get_if<workflow::ui_action::Navigate>(&posted[1]);
  ASSERT_NE(navigate, nullptr);
  EXPECT_EQ(navigate->page, 2);
  // The workflow answers with the create-or-join page, which opens on its join
  // tab.
  WorkflowProjection next = made_up_projection({});
  next.page = pages::kCreateOrJoinPage;
  w.page.publish(next);
  EXPECT_NE(w.page.by_id("join-invite-link"), nullptr);
}

TEST(InviteWizard, ARequestFadesTheCodeAndAsksForADecision) {
  WizardBench w;
  InviteWizardState state = wizard_link_shown();
  // The empty name calls for the general sentence as title, and the 26-letter id is cut to its
  // first twelve, "abcdefghijkl".
  state.pending_approval = PendingJoinRequest{"", "abcdefghijklmnopqrstuvwxyz"};
  w.show(state);
  EXPECT_TRUE(w.has_text("A device wants to join"));
  EXPECT_TRUE(w.has_text("abcdefghijkl"));
  const TestNode* qr = w.page.by_id("invite-qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_FLOAT_EQ(qr->style->opacity, 0.18f);
  // The size is checked before the first filter is read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(qr->style->filters.size(), 1u);
  EXPECT_EQ(qr->style->filters[0].kind, vyx::FilterKind::Blur);
  EXPECT_FLOAT_EQ(qr->style->filters[0].amount, 3);
  EXPECT_EQ(w.page.by_id("invite-badge-app"), nullptr) << "the person-check badge instead";
  EXPECT_EQ(w.page.by_label("Copy invite link"), nullptr);
  EXPECT_TRUE(w.has_text("Waiting for your decision…"));

  // No new state is published between the presses, so the request stays on the page and both
  // buttons can be pressed in turn. The posts then come in the order of the presses: Deny as
  // false, Approve as true.
  ASSERT_TRUE(w.page.press(w.page.by_label("Deny")));
  ASSERT_TRUE(w.page.press(w.page.by_label("Approve")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(wizard_decision_of(posted[0]), false);
  EXPECT_EQ(wizard_decision_of(posted[1]), true);
}

TEST(InviteWizard, TheCodeIsClearOnlyWhileNothingElseIsGoingOn) {
  struct Case {
    const char* name;
    InvitePhaseKind phase;
    bool joining;
    float code_opacity;
    const char* badge;  // element id, or none for no boxed badge
    float badge_opacity;
    bool copy_pill;
  };
  // Outside the first row the code is faded and the copy pill is gone; the badge tells the cases
  // apart. While a link is being renewed a spinner at full opacity takes the place of the
  // application badge, whereas a scan or a failure dims that badge to 0.2.
  const Case cases[] = {
      {"shown", InvitePhaseKind::LinkShown, false, 1.0f, "invite-badge-app", 1.0f, true},
      {"scanned", InvitePhaseKind::LinkShown, true, 0.18f, "invite-badge-app", 0.2f, false},
      {"renewing with the old link", InvitePhaseKind::Starting, false, 0.18f, "invite-badge-spinner", 1.0f, false},
      {"failed with a link", InvitePhaseKind::Failed, false, 0.18f, "invite-badge-app", 0.2f, false},
  };
  for (const Case& c : cases) {
    WizardBench w;
    InviteWizardState state = wizard_link_shown();
    state.phase.kind = c.phase;
    state.joining = c.joining;
    w.show(state);
    EXPECT_FLOAT_EQ(w.opacity_of("invite-qr"), c.code_opacity) << c.name;
    // A row that names the wrong badge gets -1 here, so this checks which badge is present as well
    // as its opacity.
    EXPECT_FLOAT_EQ(w.opacity_of(c.badge), c.badge_opacity) << c.name;
    EXPECT_EQ(w.page.by_label("Copy invite link") != nullptr, c.copy_pill) << c.name;
  }
}

TEST(InviteWizard, TheCardWithoutALinkShowsWhereTheInviteStands) {
  struct Case {
    const char* name;
    InviteReadiness readiness;
    InvitePhaseKind phase;
    std::optional<std::string> link;
    bool preparing;  // "Preparing invite…"
    bool code;
  };
  // The card itself stays in all four rows; only its content changes. "Preparing invite…" belongs
  // to the two waiting rows. In the last row the phase says a link is shown, but the link is too
  // long to encode, so neither the code nor the waiting text may appear.
  const Case cases[] = {
      {"probing", InviteReadiness::Probing, InvitePhaseKind::Starting, std::nullopt, true, false},
      {"starting", InviteReadiness::Ready, InvitePhaseKind::Starting, std::nullopt, true, false},
      {"failed before a link", InviteReadiness::Ready, InvitePhaseKind::Failed, std::nullopt, false, false},
      {"refused by the encoder", InviteReadiness::Ready, InvitePhaseKind::LinkShown, std::string(1274, 'a'), false,
       false},
  };
  for (const Case& c : cases) {
    WizardBench w;
    InviteWizardState state = wizard_link_shown();
    state.readiness.kind = c.readiness;
    state.phase.kind = c.phase;
    // Replaces the link of the base state, which would otherwise still give the card a code to
    // draw.
    state.link = c.link;
    w.show(state);
    EXPECT_EQ(w.has_text("Preparing invite…"), c.preparing) << c.name;
    EXPECT_EQ(w.page.by_id("invite-qr") != nullptr, c.code) << c.name;
    EXPECT_NE(w.page.by_id("invite-card"), nullptr) << c.name;
  }
  // The refused link leaves the badge alone in the card.
  WizardBench w;
  InviteWizardState refused = wizard_link_shown();
  refused.link = std::string(1274, 'a');
  w.show(refused);
  EXPECT_NE(w.page.by_id("invite-badge-app"), nullptr);
}

TEST(InviteWizard, TheCopyPillPostsTheLinkAndSaysCopied) {
  WizardBench w;
  w.show(wizard_link_shown());
  ASSERT_TRUE(w.page.press(w.page.by_label("Copy invite link")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto* copy = std::get_if<workflow::ui_action::CopyText>(&posted[0]);
  ASSERT_NE(copy, nullptr);
  // The whole link has to be posted, character for character, not a shortened or re-encoded form.
  EXPECT_EQ(copy->text, kWizardLink);
  EXPECT_TRUE(w.has_text("Copied"));
  // The countdown ticking on keeps the page, and with it the flag.
  InviteWizardState later = wizard_link_shown();
  later.seconds_left = 119;
  w.show(later);
  EXPECT_TRUE(w.has_text("Copied"));
  // Shows that the second state did reach the page, so the "Copied" above is not merely left over
  // from an update that never arrived.
  EXPECT_TRUE(w.has_text("Expires in 1:59"));
}

TEST(InviteWizard, ACountdownTickReachesOnlyTheStatusLineAndTheCodeIsComputedOncePerLink) {
  WizardBench w;
  // A baseline rather than zero, because tests run earlier in the same process may already have
  // raised the count.
  const uint64_t before = qr_image_computations();
  w.show(wizard_link_shown());
  EXPECT_EQ(qr_image_computations(), before + 1);
  // The id is kept to compare after the tick: the same id means the card was updated in place, a
  // new one that it was built again.
  const uint32_t card = w.page.by_id("invite-card")->id;
  // Marks where the tick's batches begin, so the many operations of mounting the page are left out
  // of the sum.
  const size_t batches = w.page.h.host->batches.size();
  InviteWizardState tick = wizard_link_shown();
  // Going from 120 to 7 changes the text, the ring's fraction and, below 9 seconds, the colour in
  // a single update, which makes it a demanding tick to hold to the limit.
  tick.seconds_left = 7;
  w.show(tick);
  EXPECT_TRUE(w.has_text("Expires in 0:07"));
  size_t ops = 0;
  for (size_t i = batches; i < w.page.h.host->batches.size(); ++i) ops += w.page.h.host->batches[i].size();
  // An upper limit, not an exact count, so a tick that needs fewer operations still passes.
  EXPECT_LE(ops, 6u) << "the ring and the text, not the page";
  EXPECT_EQ(w.page.by_id("invite-card")->id, card);

  // A request with the same link rebuilds the page, not the code.
  InviteWizardState asked = tick;
  asked.pending_approval = PendingJoinRequest{"Pixel", "p1"};
  w.show(asked);
  EXPECT_TRUE(w.has_text("Pixel"));
  // Still one computation above the baseline, though the page now has the request on it: the code
  // depends on the link alone.
  EXPECT_EQ(qr_image_computations(), before + 1);
  InviteWizardState renewed = wizard_link_shown();
  // One more character is enough to make it another link, which must raise the count by exactly
  // one.
  renewed.link = std::string(kWizardLink) + "x";
  w.show(renewed);
  EXPECT_EQ(qr_image_computations(), before + 2);
}

TEST(InviteWizard, TheStepsFollowTheApprovalPreference) {
  for (bool approval : {false, true}) {
    WizardBench w;
    InviteWizardState state = wizard_link_shown();
    state.require_approval = approval;
    w.show(state);
    // The sentence of the first step is made of separate text nodes, so its pieces are looked up
    // one by one. "Open " keeps its trailing space, which parts it from the name after it.
    const std::vector<std::string> texts = w.page.texts();
    for (const char* text : {"On your iPhone", "1", "Open ", "Corvanta", "\uFF0B", "2", "Scan QR Code",
                              "Use the scanner in Corvanta, rather than the Camera app."}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    // The third step is there only when approval is required, and both its number and its word
    // must come and go with the preference.
    EXPECT_EQ(w.has_text("3"), approval);
    EXPECT_EQ(w.has_text("approve"), approval);
  }
}

// The state after a device has joined: the phase carries the peer's id and the link is gone. The
// role can be changed, and with_notice adds the two promotion texts that bring up the notice over
// the page.
InviteWizardState wizard_joined_device(bool with_notice) {
  InviteWizardState state = wizard_link_shown();
  state.phase = InvitePhase::joined("p1");
  state.link.reset();
  state.joined_device_name = "Pixel";
  workflow::JoinedRoleView role;
  // Only the title and the right to change are set; the role itself keeps its default, and no
  // sharing texts are given.
  role.texts.title = "Pixel's role";
  role.texts.can_change = true;
  if (with_notice) {
    role.texts.promoted_title = "Pixel is now an admin";
    role.texts.promoted_summary = "It can manage this mesh.";
  }
  state.role = role;
  return state;
}

TEST(InviteWizard, TheJoinedPageAnnouncesTheDeviceWithItsRole) {
  WizardBench w;
  w.show(wizard_joined_device(false));
  EXPECT_NE(w.page.by_id("invite-joined-page"), nullptr);
  // The headline is two text nodes, the name and " is in the mesh" with its leading space, so they
  // are looked up apart.
  for (const char* text : {"Pixel", " is in the mesh", "It's connected to this computer over Demo Mesh.",
                           "Pixel's role", "Admins can manage this mesh. Make only your own devices admins."}) {
    EXPECT_TRUE(w.has_text(text)) << text;
  }
  EXPECT_NE(w.page.by_id("success-badge"), nullptr);
  EXPECT_EQ(w.page.by_label("Join an existing mesh\u2026"), nullptr) << "no footer";
  ASSERT_TRUE(w.page.press(w.page.by_label("Admin")));
  ASSERT_TRUE(w.page.press(w.page.by_label("Done")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 2u);
  // std::get throws if the first post is not a Carried action, which fails the test; get_if then
  // leaves a null for the wrong command, caught by the next line.
  const auto* role =
      std::get_if<workflow::command::SetJoinedRole>(&std::get<workflow::ui_action::Carried>(posted[0]).command);
  ASSERT_NE(role, nullptr);
  // The role travels as the index of the choice, and Admin is index 1.
  EXPECT_EQ(role->choice, 1u);
  EXPECT_TRUE(wizard_posted_close(posted[1]));

  // Without a mesh name the sentence is left out.
  InviteWizardState unnamed = wizard_joined_device(false);
  unnamed.mesh_name.clear();
  w.show(unnamed);
  // This is what the sentence would read with an empty name filled in, so finding it would mean it
  // had been formatted anyway.
  EXPECT_FALSE(w.has_text("It's connected to this computer over ."));
}

// A device name as long as the form allows, in the narrowest window: the
// headline wraps inside the page, its words on lines of their own.
TEST(InviteWizard, TheJoinedPageWrapsALongDeviceNameInsideThePage) {
  WizardBench w(560);
  InviteWizardState state = wizard_joined_device(false);
  state.joined_device_name = "Workstation of Grandmother Eleanor in the basement by the boiler";
  w.show(state);
  const TestNode* name = w.page.by_text(state.joined_device_name);
  const TestNode* rest = w.page.by_text(" is in the mesh");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(rest, nullptr);
  const vyx::Rect a = w.page.h.host->root_rect(name->id);
  const vyx::Rect b = w.page.h.host->root_rect(rest->id);
  // Both parts must lie within the window's width of 560; a name that did not wrap would run past
  // one edge or both.
  for (const vyx::Rect& r : {a, b}) {
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, 560);
  }
  // At least the name's full height further down, so the two cannot overlap or share a line.
  EXPECT_GE(b.y, a.y + a.height) << "the rest of the headline under the name";
  // 280 is half of 560. One pixel of slack allows for rounding in the layout.
  EXPECT_NEAR(b.x + b.width / 2, 280, 1) << "centred";
}

TEST(InviteWizard, ARoleNoticeCoversThePageAndTakesEscape) {
  WizardBench w;
  w.show(wizard_joined_device(true));
  ASSERT_NE(w.page.by_id("role-notice"), nullptr);
  EXPECT_TRUE(w.has_text("Pixel is now an admin"));
  // Escape must post the dismissal here, not the close it posts on the page beneath. As no new
  // state follows, the notice stays up and OK can still be pressed.
  ASSERT_TRUE(w.page.key(vyx::KeyKind::Escape));
  ASSERT_TRUE(w.page.press(w.page.by_label("OK")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 2u) << "one post per press";
  EXPECT_TRUE(wizard_posted_dismiss(posted[0]));
  EXPECT_TRUE(wizard_posted_dismiss(posted[1]));
}

TEST(InviteWizard, TheSharingStepLeavesItsOwnPlace) {
  WizardBench w;
  InviteWizardState state = wizard_joined_device(false);
  // Only the sharing part is added. The phase is still joined, so the check below shows that the
  // sharing page takes precedence over the joined page.
  state.sharing.emplace();
  w.show(state);
  EXPECT_NE(w.page.by_id("invite-sharing-page"), nullptr);
  EXPECT_EQ(w.page.by_id("invite-joined-page"), nullptr);
}

TEST(JoinRequestCaption, TakesTheNameOrASentenceAndTwelveCharacters) {
  struct Case {
    const char* name;
    std::string peer_id;
    const char* title;
    std::string short_id;
  };
  // The last row shows that the cut counts characters, not bytes. Its id has fourteen two-byte
  // letters, of which twelve remain, 24 bytes; a cut after twelve bytes would leave six. The
  // five-letter id is shorter than the limit and stays whole.
  const Case cases[] = {
      {"", "abcde", "A device wants to join", "abcde"},
      {"Pixel", std::string(40, 'x'), "Pixel", std::string(12, 'x')},
      {"",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9",
       "A device wants to join",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_request_caption(PendingJoinRequest{c.name, c.peer_id}), (JoinRequestCaption{c.title, c.short_id}))
        << c.peer_id;
  }
}

TEST(InviteStatusLine, PicksOneCaseInOrder) {
  using namespace status_case;
  struct Case {
    const char* name;
    InviteReadiness readiness;
    InvitePhaseKind phase;
    bool pending;
    bool joining;
    bool renewing;
    StatusCase expected;
  };
  // Several rows set flags that must lose. The first has a failed phase, a request and a joining
  // device all at once, yet expects Probing; the request row also has joining set. A reordered
  // test in invite_status_case makes one of these rows fail.
  const Case cases[] = {
      {"probing wins", InviteReadiness::Probing, InvitePhaseKind::Failed, true, true, false, Probing{}},
      {"readiness failed wins", InviteReadiness::Failed, InvitePhaseKind::LinkShown, true, false, false,
       Failure{"unreachable"}},
      {"session failed", InviteReadiness::Ready, InvitePhaseKind::Failed, false, false, false, Failure{"gone"}},
      {"joined", InviteReadiness::Ready, InvitePhaseKind::Joined, false, false, false, Nothing{}},
      {"first link", InviteReadiness::Ready, InvitePhaseKind::Starting, false, false, false, Caption{"Connecting…"}},
      {"later link", InviteReadiness::Ready, InvitePhaseKind::Starting, false, false, true, Caption{"Renewing…"}},
      {"request over joining", InviteReadiness::Ready, InvitePhaseKind::LinkShown, true, true, false,
       AwaitingDecision{}},
      {"joining over countdown", InviteReadiness::Ready, InvitePhaseKind::LinkShown, false, true, false,
       AwaitingDevice{}},
      {"countdown", InviteReadiness::Ready, InvitePhaseKind::LinkShown, false, false, false,
       Countdown{"2:05", 1.0f, false}},
  };
  for (const Case& c : cases) {
    InviteWizardState state = wizard_link_shown();
    // The two sources of failure get different texts, so the expected text tells which of them was
    // used.
    state.readiness = {c.readiness, c.readiness == InviteReadiness::Failed ? "unreachable" : ""};
    state.phase = {c.phase, c.phase == InvitePhaseKind::Failed ? "gone" : ""};
    if (c.pending) state.pending_approval = PendingJoinRequest{"Pixel", "p"};
    state.joining = c.joining;
    state.renewing = c.renewing;
    // Five seconds more than the lifetime of 120, which is why the countdown row expects "2:05"
    // together with a fraction capped at 1.
    state.seconds_left = 125;
    EXPECT_EQ(invite_status_case(state), c.expected) << c.name;
  }
}

TEST(InviteStatusLine, CountdownTextFractionAndUrgency) {
  struct Case {
    uint64_t left;
    uint64_t lifetime;
    status_case::Countdown expected;
  };
  // The rows for 9 and 8 seconds sit on either side of the urgent bound. The zero lifetime gives a
  // fraction of 0 without turning urgent, since urgency looks only at the seconds left.
  const Case cases[] = {
      {125, 120, {"2:05", 1.0f, false}},          {60, 120, {"1:00", 0.5f, false}},     {0, 120, {"0:00", 0.0f, true}},
      {9, 120, {"0:09", 0.075f, false}},          {8, 120, {"0:08", 8 / 120.0f, true}}, {30, 0, {"0:30", 0.0f, false}},
      {750, 900, {"12:30", 750 / 900.0f, false}},
  };
  // Exact equality works on the fractions because the expected values are the same float
  // divisions, or literals that round to the same float: 9 / 120 is 0.075f.
  for (const Case& c : cases) EXPECT_EQ(invite_countdown(c.left, c.lifetime), c.expected) << c.left;
}

TEST(InviteStatusLine, ShowsTheFailureWithTryAgainAndTheUrgentColour) {
  const view::Palette palette = view::theme_palette();
  WizardBench w;
  InviteWizardState failed = wizard_link_shown();
  failed.phase = InvitePhase::failed("The invite was revoked.");
  w.show(failed);
  EXPECT_TRUE(w.has_text("The invite was revoked."));
  // The failure is in the phase here, with the service ready, and the button still posts a
  // renewal.
  ASSERT_TRUE(w.page.press(w.page.by_label("Try again")));
  const std::vector<UiAction> posted = w.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<workflow::command::RenewInvite>(
      std::get<workflow::ui_action::Carried>(posted[0]).command));

  // One window carries on through both values, so the second pass also shows the colour changing
  // on a line already drawn.
  for (auto [left, colour] : {std::pair{9u, palette.text_secondary}, std::pair{8u, palette.amber}}) {
    InviteWizardState state = wizard_link_shown();
    state.seconds_left = left;
    w.show(state);
    // Works only for a single digit, as the padding zero is part of the text: 8 gives "Expires in
    // 0:08".
    const TestNode* text = w.page.by_text("Expires in 0:0" + std::to_string(left));
    ASSERT_NE(text, nullptr);
    // The page is drawn in the light theme, so the light half of the themed colour is the one to
    // compare.
    EXPECT_EQ(text->style->text_color.rgba, colour.light.rgba) << left;
  }
}

TEST(InviteSvg, CountdownRingDrawsTheFractionFromTwelveOClock) {
  const vyx::Color grey = vyx::Color::rgb(0x3c, 0x3c, 0x43);
  // The alpha of 217 is scaled by 0.12 to about 26, hence the 1A at the end of the track's colour.
  // The opaque grey below has no alpha digits at all.
  const vyx::Color black = vyx::Color::rgba8(0, 0, 0, 217);
  struct Case {
    float fraction;
    const char* dash;
  };
  // Dashes are rounded to six significant digits, so half of 37.699112 appears as 18.8496, while
  // the gap is a fixed text and keeps all its digits. Even a full ring therefore shows two
  // different numbers.
  for (const Case& c : {Case{1.0f, "37.6991 37.699112"}, Case{0.0f, "0 37.699112"}, Case{0.5f, "18.8496 37.699112"}}) {
    EXPECT_EQ(countdown_ring_svg(c.fraction, grey, black),
              std::string("<svg xmlns='http://www.w3.org/2000/svg' width='14' "
                          "height='14' viewBox='0 0 14 14' "
                          "fill='none' stroke-width='2'><circle cx='7' cy='7' "
                          "r='6' stroke='#0000001A'/>"
                          "<circle cx='7' cy='7' r='6' stroke='#3C3C43' "
                          "stroke-linecap='round' stroke-dasharray='") +
                  c.dash + "' transform='rotate(-90 7 7)'/></svg>")
        << c.fraction;
  }
}

TEST(InviteSvg, ColourTextsAndStrokeIcons) {
  EXPECT_EQ(css_colour_text(vyx::Color::rgb(0x1c, 0x7d, 0x94)), "#1C7D94");
  // Alpha is written only for a colour that is not opaque; the line above has six digits, this one
  // eight.
  EXPECT_EQ(css_colour_text(vyx::Color::rgba8(0xff, 0xff, 0xff, 0x80)), "#FFFFFF80");
  const vyx::ThemedColor teal(vyx::Color::rgb(0x1c, 0x7d, 0x94), vyx::Color::rgb(0x58, 0xb0, 0xc3));
  // The icon's inner markup must come through unchanged between head and tail; only the stroke
  // colour differs between the light and the dark text.
  const std::string markup(kSpinnerArcMarkup);
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' "
      "viewBox='0 0 24 24' fill='none' stroke='";
  const std::string tail = "' stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>" + markup + "</svg>";
  EXPECT_EQ(stroke_icon_svg(markup, teal, false), head + "#1C7D94" + tail);
  EXPECT_EQ(stroke_icon_svg(markup, teal, true), head + "#58B0C3" + tail);
}

TEST(InviteSvg, TheApplicationIconIsCroppedToItsSquare) {
  const std::string& icon = app_icon_document();
  // The width of the uncropped document must be gone, or it would fix the size in spite of the new
  // view box.
  EXPECT_EQ(icon.find("width=\"1024\""), std::string::npos);
  // rfind from position 0 can match only at the very start, so this is a prefix check. The box
  // leaves out a tenth of 1024 on every side: it starts at 102.4 and spans 1024 - 204.8 = 819.2.
  EXPECT_EQ(icon.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "viewBox=\"102.4 102.4 819.2 819.2\">\n",
                       0),
            0u);
  // Counting the lines guards against the crop dropping or doubling part of the document, which
  // the checks on its two ends would not notice.
  EXPECT_EQ(std::count(icon.begin(), icon.end(), '\n'), 25);
  EXPECT_EQ(icon.substr(icon.size() - 7), "</svg>\n");

  PageFixture page;
  page.mount(vyx::column().child(app_icon_svg(view::theme_palette(), 40).id("icon")));
  const TestNode* box = page.by_id("icon");
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->frame.width, 40);
  // Corner and shadow are computed floats, so they are compared with a small tolerance rather than
  // exactly.
  EXPECT_NEAR(box->style->corner_radius.top_left, 8.76f, 1e-4);
  ASSERT_EQ(box->style->shadows.size(), 1u);
  EXPECT_NEAR(box->style->shadows[0].dy, 3.2f, 1e-4);
  EXPECT_NEAR(box->style->shadows[0].blur, 12.8f, 1e-4);
}

TEST(WizardWidgets, HaloRingsStayCentredAndStepsShowTheirDigits) {
  PageFixture page;
  page.mount(vyx::column()
                 .child(vyx::view().id("badge").child(success_badge(view::theme_palette())))
                 .child(numbered_step(3, view::theme_palette().text_primary, {}).id("step")));
  const TestNode* badge = page.by_id("success-badge");
  ASSERT_NE(badge, nullptr);
  // Guards the two indexed reads below. The outer ring must be the first child and the inner one
  // the second, which also puts the inner one on top.
  ASSERT_GE(badge->children.size(), 3u);
  const TestNode* outer = page.h.host->node(badge->children[0]);
  const TestNode* inner = page.h.host->node(badge->children[1]);
  EXPECT_FLOAT_EQ(outer->frame.x, 0);
  EXPECT_FLOAT_EQ(outer->frame.y, 1);
  // The inner ring sits 11 px further in than the outer on both axes. With its width of 88 that
  // centres it in a ring of 110: 11 + 88 + 11.
  EXPECT_FLOAT_EQ(inner->frame.x, 11);
  EXPECT_FLOAT_EQ(inner->frame.y, 12);
  EXPECT_FLOAT_EQ(inner->frame.width, 88);
  EXPECT_NE(page.by_text("3"), nullptr);
}

// A role with one service of each kind: Shell can be used, and Files is kept to the owner with
// Member as the level that sharing would set. RoleCard tests change single fields of it to reach
// the other cases.
texts::PeerRoleTexts wizard_role_with_sharing() {
  texts::PeerRoleTexts role;
  role.title = "Pixel's role";
  role.role = texts::Role(texts::Role::Kind::Member);
  role.can_change = true;
  texts::PeerSharingTexts sharing;
  sharing.can_use_heading = "Pixel can use";
  sharing.can_use = {{"Shell", std::nullopt}};
  sharing.not_shared_heading = "Not shared with Pixel";
  sharing.not_shared = {
      texts::NotSharedEntry{"Files", "Owner only", "Share", AccessLevel::Owner, AccessLevel::Member, kFilesSetting}};
  sharing.hint = "Sharing sets its level below to Members.";
  sharing.is_inline = true;
  role.sharing = sharing;
  return role;
}

TEST(RoleCard, ChipsOnlyWithASharingContextAndTheirActions) {
  const view::Palette palette = view::theme_palette();
  for (bool context : {false, true}) {
    PageFixture page;
    // Without a sharing context the headings and the hint still appear; only the chip that acts on
    // them is left out.
    const std::optional<RoleCardSharing> sharing =
        context ? std::optional<RoleCardSharing>(RoleCardSharing{false, false}) : std::nullopt;
    page.mount(role_card(wizard_role_with_sharing(), sharing, palette, page.context.actions->sender));
    EXPECT_NE(page.by_text("Pixel can use"), nullptr);
    EXPECT_NE(page.by_text("Not shared with Pixel"), nullptr);
    EXPECT_NE(page.by_text("Sharing sets its level below to Members."), nullptr);
    // The chip's label joins the service and the action, "Files, Share", so it can be found
    // without its surroundings.
    EXPECT_EQ(page.by_label("Files, Share") != nullptr, context);
  }
  const texts::NotSharedEntry files = wizard_role_with_sharing().sharing->not_shared[0];
  // With the first flag false, sharing Files asks for a folder first, and the request carries the
  // level to set afterwards. With it true, the level is set at once.
  const UiAction chooser = service_chip_action(files, RoleCardSharing{false, false});
  ASSERT_TRUE(std::holds_alternative<workflow::ui_action::ChooseExportFolder>(chooser));
  EXPECT_EQ(std::get<workflow::ui_action::ChooseExportFolder>(chooser).level, AccessLevel::Member);
  const UiAction level = service_chip_action(files, RoleCardSharing{true, false});
  const auto* set =
      std::get_if<workflow::command::SetShareLevel>(&std::get<workflow::ui_action::Carried>(level).command);
  ASSERT_NE(set, nullptr);
  // The command holds the level as a plain byte, hence the cast before comparing.
  EXPECT_EQ(set->level, static_cast<uint8_t>(AccessLevel::Member));
  EXPECT_EQ(set->which, kFilesSetting);
  texts::NotSharedEntry files_off = files;
  // Turning the service off needs no folder, so even with the flag false the action is a plain
  // command.
  files_off.target_level = AccessLevel::Off;
  EXPECT_TRUE(std::holds_alternative<workflow::ui_action::Carried>(service_chip_action(files_off, {false, false})));
}

TEST(RoleCard, UnknownRoleAndLockedCards) {
  const view::Palette palette = view::theme_palette();
  {
    PageFixture page;
    // The role is left unset. The card then shows Member as selected, without mentioning Owner.
    texts::PeerRoleTexts unknown;
    unknown.title = "Device";
    unknown.can_change = false;
    page.mount(role_card(unknown, std::nullopt, palette, page.context.actions->sender));
    EXPECT_EQ(page.by_text("Owner"), nullptr);
    EXPECT_EQ(page.by_id("role-sharing"), nullptr);
    const TestNode* member = page.by_label("Device, Member");
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(member->props->selected);
    EXPECT_TRUE(member->props->disabled);
    // press() reports false for a disabled segment, so a locked card cannot post a role change.
    EXPECT_FALSE(page.press(member));
    EXPECT_FLOAT_EQ(page.by_id("role-segments")->style->opacity, 0.5f);
  }
  // Nothing shared: the levels are "below" only where the sharing controls
  // follow the card (the sharing step); the joined page points to Settings.
  for (bool below : {true, false}) {
    SCOPED_TRACE(below);
    PageFixture empty_page;
    texts::PeerRoleTexts nothing = wizard_role_with_sharing();
    nothing.sharing->can_use.clear();
    nothing.sharing->not_shared.clear();
    // The inline flag and the sharing context are switched together, as they would be on the two
    // pages the comment above describes.
    nothing.sharing->is_inline = below;
    const std::optional<RoleCardSharing> sharing =
        below ? std::optional<RoleCardSharing>(RoleCardSharing{false, false}) : std::nullopt;
    empty_page.mount(role_card(nothing, sharing, palette, empty_page.context.actions->sender));
    const std::string here = "Nothing on this computer is shared yet. Choose a level for a service below.";
    const std::string elsewhere =
        "Nothing on this computer is shared yet. To share a service, set its level in this mesh's Settings.";
    // Each wording is checked for presence and the other for absence, so a card that showed both
    // would fail.
    EXPECT_NE(empty_page.by_text(below ? here : elsewhere), nullptr);
    EXPECT_EQ(empty_page.by_text(below ? elsewhere : here), nullptr);
    // The heading must go when its list is empty, even though its text is still set in the role.
    EXPECT_EQ(empty_page.by_text("Pixel can use"), nullptr);
  }
}

}  // namespace
}  // namespace corvanta::app::invite_view
