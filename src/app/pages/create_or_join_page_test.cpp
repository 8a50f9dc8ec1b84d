/*
 * Tests the page, its form fields and the join failure panel, by mounting them and reading back
 * nodes, signals and posted actions. JoinPageBench mounts the page alone and exposes its form
 * signals; helpers build projections that are ready, offer a replacement or carry a failed join. A
 * typical test publishes a projection, types or presses, and inspects what was posted. Posted
 * actions are collected by draining, so tests call posted() once to discard earlier ones before
 * the step they measure. Request building and the disabled rule are tested as plain functions
 * without a page, and the last test goes through the whole main window.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/operation_token.hpp"
#include "src/app/pages/create_join_form.hpp"
#include "src/app/pages/create_or_join_page.hpp"
#include "src/app/pages/form_fields.hpp"
#include "src/app/pages/join_failure_panel.hpp"
#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/replacement_confirm.hpp"

namespace corvanta::app::pages {
namespace {

using testing::made_up_mesh;
using testing::made_up_projection;
using testing::PageFixture;
using testing::TestNode;
namespace ui_action = workflow::ui_action;
namespace command = workflow::command;

const std::string kInviteLink = "corvanta://r?n=Home&h=&k=abc&t=def&g=ghi";

// The create-or-join page alone over values of its own, under a focus root
// whose items the tests can list.
struct JoinPageBench {
  // The mounted closures hold `this` and write `focus` and `values` into the bench, so a bench
  // must stay where it was built and not be copied or moved.
  explicit JoinPageBench(std::optional<WorkflowProjection> initial = std::nullopt) {
    view::ViewSnapshot snapshot;
    snapshot.projection = initial;
    page.mount(vyx::component("JoinPageBench", [this, snapshot]() -> vyx::RenderFn {
      // The focus root is made before the page is built, so that the page's focus items have a
      // root to register with.
      focus = key_focus::key_focus_root(page.context.wake_sender);
      // Creates the signals the tests later set and read. They start from the snapshot, so an
      // initial projection is there at the first render.
      values = create_main_window_values(snapshot);
      return [this] {
        return create_or_join_page(values.form, view::theme_palette(), page.context.actions->sender,
                                   values.projection);
      };
    }));
  }
  // Setting inside act() lets the page settle before the call returns, so a test can look up nodes
  // on its next line.
  void publish(std::optional<WorkflowProjection> projection) {
    page.h.act([&] { values.projection.set(std::move(projection)); });
  }
  template <typename F>
  void act(F&& f) {
    page.h.act(std::forward<F>(f));
  }
  // Lists keys in the order the entries are stored. Entries without an item or whose element is no
  // longer mounted are skipped, so a field hidden by a mode change doesn't count.
  std::vector<std::string> focus_keys() const {
    std::vector<std::string> keys;
    page.h.ctx.root_scope().run([&] {
      for (const key_focus::FocusEntry& entry : focus->entries.get_untracked()) {
        if (entry.item && entry.element.mounted()) keys.push_back(*entry.item->key);
      }
    });
    return keys;
  }
  bool has_focus_item(const std::string& key) const {
    std::vector<std::string> keys = focus_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  // Moves the keyboard focus to `key` by tabbing, as the user would.
  bool focus_on(const std::string& key) {
    // Checks before it steps, once more than there are items: with 6 items there are up to 7
    // checks, the first for where the focus starts and six for the stops after it. The count is
    // taken anew on each pass, because the set of items can change.
    for (size_t i = 0; i < focus_keys().size() + 1; ++i) {
      bool there = page.h.ctx.root_scope().run([&] { return key_focus::is_focused_item(*focus, key); });
      if (there) return true;
      page.h.ctx.root_scope().run_action([&] { key_focus::key_focus_order(*focus, 0); });
      // The page has to settle after the step, or the next check could see the old focus.
      page.h.update();
    }
    // The key was not reached in a full round. Tests assert on the result, because a Space sent
    // afterwards would go to some other item.
    return false;
  }
  // The submit button: the last view with `label` (the "Create mesh" tab comes first).
  const TestNode* submit(const std::string& label) const {
    // Walks the tree depth first from node 1 and keeps overwriting `found`, so the last match in
    // page order wins. by_label serves for the first match, the tab.
    const TestNode* found = nullptr;
    std::vector<uint32_t> stack{1};
    while (!stack.empty()) {
      const TestNode* n = page.h.host->node(stack.back());
      stack.pop_back();
      if (!n) continue;
      if (n->props && n->props->label && *n->props->label == label) found = n;
      // Pushed in reverse because the stack gives back the newest entry first; this way children
      // are visited left to right, which the "last match" rule relies on.
      for (auto kid = n->children.rbegin(); kid != n->children.rend(); ++kid) stack.push_back(*kid);
    }
    return found;
  }
  // Also false when no view has the label, so a false result alone doesn't prove that the button
  // is there.
  bool disabled(const std::string& label) const {
    const TestNode* node = submit(label);
    return node && node->props && node->props->disabled;
  }
  // Hands over the actions since the previous call and leaves none behind, so a second call in a
  // row is empty.
  std::vector<UiAction> posted() { return page.posted(); }

  PageFixture page{640, 1400};
  // Optional because it is filled only while mounting; the helpers above dereference it without a
  // check.
  std::optional<key_focus::KeyFocusContext> focus;
  MainWindowValues values;
};

// The base state in which a well-formed request may be submitted. The other projections here are
// this one with a single part changed.
WorkflowProjection ready_projection() {
  WorkflowProjection projection = made_up_projection({made_up_mesh("home", "Home")});
  projection.page = kCreateOrJoinPage;
  return projection;
}

// With `owner` true the form offers the owner replacement, with false a rejoin. The offer names
// "home", the instance of the one mesh in the base projection, and tests compare posted targets
// with it.
WorkflowProjection offering(bool owner) {
  WorkflowProjection projection = ready_projection();
  projection.replacement_offer = ReplacementOffer{"home", token_bytes(OperationToken{3, 9}), owner};
  return projection;
}

// `remedy` decides which input is marked and where the panel stands, `actions` which buttons it
// has. The detail text and the id 42 are checked later in the copied text and in the dismiss
// command. `replacing` marks a failure of a replacement, not of a plain join.
WorkflowProjection join_failed(JoinRemedy remedy, std::vector<JoinAction> actions, bool replacing = false) {
  WorkflowProjection projection = ready_projection();
  workflow::phase::Failed failed;
  failed.instance = "home";
  failed.failure.detail = "exit 1: invite_invalid";
  failed.text.title = "This invite link is no longer valid: it expired, was already used, or was revoked.";
  failed.text.advice = "Ask for a new invite link.";
  failed.text.actions = std::move(actions);
  failed.text.remedy = remedy;
  failed.id = 42;
  failed.replacing = replacing;
  projection.enrollment_phase = failed;
  return projection;
}

// std::get throws if the action holds something else, which fails the test. The result points into
// `action`, so callers keep the posted vector alive while they use it.
const EnrollmentJob& posted_job(const UiAction& action) {
  return std::get<command::Enrollment>(std::get<ui_action::Carried>(action).command).job;
}

// Starts without a projection: the fields must be usable before one arrives, while the submit
// button must wait.
TEST(CreateOrJoinPage, CreateModeShowsItsFieldsWithTheirIdsAndFocusItems) {
  JoinPageBench bench;
  PageFixture& page = bench.page;
  for (const char* shown :
       {"Create or join a mesh", "Create a new mesh, or join one that already exists.", "Mesh name",
        "Use custom rendezvous", "Display name", "Create mesh",
        "Add your other devices later with Invite, from the Peers list.",
        "Corvanta (default) — introduces peers and relays bytes; it never sees your traffic."}) {
    EXPECT_NE(page.by_text(shown), nullptr) << shown;
  }
  const TestNode* mesh_name = page.by_id("join-mesh-name");
  ASSERT_NE(mesh_name, nullptr);
  EXPECT_EQ(mesh_name->input_props->placeholder, "home");
  ASSERT_NE(page.by_id("join-display-name"), nullptr);
  // Nothing made up: the placeholder says "This device" until a name comes.
  EXPECT_EQ(page.by_id("join-display-name")->input_value, "");
  EXPECT_EQ(page.by_id("join-display-name")->input_props->placeholder, "This device");
  // Each key is the kind of control, a colon and its label. "Create mesh" occurs twice, as segment
  // and as submit button, and only the prefix tells them apart.
  for (const char* key : {"segment:Create mesh", "segment:Join with link", "field:Mesh name",
                          "check:Use custom rendezvous", "field:Display name", "submit:Create mesh"}) {
    EXPECT_TRUE(bench.has_focus_item(key)) << key;
  }
  EXPECT_TRUE(page.by_label("Create mesh")->props->selected);  // the segment, first in the page
  EXPECT_TRUE(bench.disabled("Create mesh")) << "no projection yet";

  // The custom rendezvous swaps the hint for its two fields; only the password masks.
  page.press(page.by_label("Use custom rendezvous"));
  EXPECT_EQ(page.by_text("Corvanta (default) — introduces peers and relays bytes; it never sees your traffic."),
            nullptr);
  ASSERT_TRUE(page.by_id("join-rendezvous-address") && page.by_id("join-rendezvous-password"));
  EXPECT_FALSE(page.by_id("join-rendezvous-address")->input_props->secure);
  EXPECT_TRUE(page.by_id("join-rendezvous-password")->input_props->secure);
  EXPECT_EQ(page.by_id("join-rendezvous-address")->input_props->placeholder, "corvanta://host:6800");
}

// Goes through both ways of choosing a mode, then checks that an offer takes the choice away and
// that clearing it gives the choice back.
TEST(CreateOrJoinPage, TabsChooseTheModeAndGoWhileAReplacementIsRecorded) {
  JoinPageBench bench;
  PageFixture& page = bench.page;
  page.press(page.by_label("Join with link"));
  EXPECT_TRUE(bench.values.form.join_selected.get_untracked());
  ASSERT_NE(page.by_id("join-invite-link"), nullptr);
  EXPECT_EQ(page.by_id("join-mesh-name"), nullptr);
  EXPECT_TRUE(bench.has_focus_item("field:Invite link"));
  EXPECT_NE(page.by_text("Redeems the invite once, then reconnects offline on every launch."), nullptr);

  // Space on the focused segment does what a click does; choosing the active one changes nothing.
  ASSERT_TRUE(bench.focus_on("segment:Create mesh"));
  page.space();
  EXPECT_FALSE(bench.values.form.join_selected.get_untracked());
  page.press(page.by_label("Create mesh"));
  EXPECT_FALSE(bench.values.form.join_selected.get_untracked());
  EXPECT_NE(page.by_id("join-mesh-name"), nullptr);

  // Both kinds of offer must hide the tabs and ask for confirmation while the heading stays; only
  // the warning differs.
  for (bool owner : {false, true}) {
    bench.publish(offering(owner));
    EXPECT_EQ(page.by_label("Join with link"), nullptr) << owner;
    EXPECT_NE(page.by_text("Create or join a mesh"), nullptr);
    EXPECT_NE(page.by_text(owner ? kOwnerReplacementWarning : kRejoinReplacementWarning), nullptr);
    EXPECT_NE(page.by_label("Confirm membership replacement"), nullptr);
  }
  // A projection without an offer restores the tabs and removes the box, with no remount in
  // between.
  bench.publish(ready_projection());
  EXPECT_NE(page.by_label("Join with link"), nullptr);
  EXPECT_EQ(page.by_label("Confirm membership replacement"), nullptr);
}

// The pointer ticks the box and Space then unticks it, so each way of activating must toggle the
// value, not just set it.
TEST(CreateOrJoinPage, TheConfirmationBoxTicksByPointerAndBySpace) {
  JoinPageBench bench(offering(false));
  PageFixture& page = bench.page;
  // A copy of the signal, which still reads the value the page changes.
  const vyx::Signal<bool> confirmed = bench.values.form.replacement_confirmed;
  page.press(page.by_label("Confirm membership replacement"));
  EXPECT_TRUE(confirmed.get_untracked());
  EXPECT_EQ(page.by_label("Confirm membership replacement")->props->checked, vyx::CheckState::True);
  EXPECT_NE(page.by_text("✓"), nullptr);
  ASSERT_TRUE(bench.focus_on("check:Confirm membership replacement"));
  page.space();
  EXPECT_FALSE(confirmed.get_untracked());
  EXPECT_EQ(page.by_text("✓"), nullptr);
}

// Fixes what is trimmed and what is not. The mesh name loses outer spaces and tabs, so "  home \t"
// becomes "home"; the display name and the invite link are kept as typed.
TEST(FormFields, SlugsAndRequestsBuiltFromTheValues) {
  EXPECT_EQ(field_slug("Mesh name"), "mesh-name");
  EXPECT_EQ(field_slug("Rendezvous password"), "rendezvous-password");
  EXPECT_EQ(create_request("  home \t", " d ", false, "corvanta://r", "pw"),
            MeshRequest(mesh_request::Create{"home", " d ", std::nullopt}));
  // An empty password still makes a custom rendezvous. What decides is the flag, not whether the
  // texts are filled in.
  EXPECT_EQ(create_request("home", "d", true, "corvanta://r", ""),
            MeshRequest(mesh_request::Create{"home", "d", CustomRendezvous{"corvanta://r", SecretString("")}}));
  EXPECT_EQ(join_request(" d ", " link "), MeshRequest(mesh_request::Join{" d ", SecretString(" link ")}));
  // Keeping the current name is expressed by an empty optional, so the given "kept" must not
  // appear in the request.
  EXPECT_EQ(owner_request(true, "kept"), MeshRequest(mesh_request::ReplaceOwner{std::nullopt}));
  EXPECT_EQ(owner_request(false, " new "), MeshRequest(mesh_request::ReplaceOwner{"new"}));
}

// Runs the rule over a table in which nearly every row changes one thing from an acceptable
// request or state, so a failing row points at one condition.
TEST(FormFields, TheDisabledRule) {
  const WorkflowProjection ready = ready_projection();
  // Changes a copy, so one row's change can't leak into the next.
  auto with = [&](auto change) {
    WorkflowProjection p = ready;
    change(p);
    return std::optional<WorkflowProjection>(p);
  };
  const MeshRequest good = create_request("home", "This device", false, "", "");
  // `confirmed` matters only with an offer: the "acceptable" row is enabled without it, while
  // "offer unticked" is disabled for lack of it.
  struct Case {
    const char* what;
    MeshRequest request;
    std::optional<WorkflowProjection> projection;
    bool confirmed;
    bool disabled;
  };
  // Limits are tested on both sides. The mesh name is measured after trimming: 48 letters between
  // two spaces are 50 bytes as typed yet pass, and 49 letters fail. The display name allows 64
  // bytes and may consist of spaces, because it isn't trimmed. When the owner keeps the name, a
  // bad text in the field doesn't matter, since the request drops it.
  const Case cases[] = {
      {"acceptable", good, ready, false, false},
      {"name of spaces", create_request("   ", "d", false, "", ""), ready, false, true},
      {"48-byte name", create_request(" " + std::string(48, 'n') + " ", "d", false, "", ""), ready, false, false},
      {"49-byte name", create_request(std::string(49, 'n'), "d", false, "", ""), ready, false, true},
      {"empty display name", create_request("home", "", false, "", ""), ready, false, true},
      {"64-byte display name", create_request("home", std::string(64, 'd'), false, "", ""), ready, false, false},
      {"65-byte display name", create_request("home", std::string(65, 'd'), false, "", ""), ready, false, true},
      {"display name of spaces", create_request("home", "  ", false, "", ""), ready, false, false},
      {"address with #", create_request("home", "d", true, "host#1", ""), ready, false, true},
      {"address with @", create_request("home", "d", true, "me@host", ""), ready, false, true},
      {"address of spaces", create_request("home", "d", true, "  ", ""), ready, false, true},
      {"password with a line feed", create_request("home", "d", true, "host", "a\nb"), ready, false, true},
      {"custom, empty password", create_request("home", "d", true, "host", ""), ready, false, false},
      {"not an invite link", join_request("d", "corvanta://nothing"), ready, false, true},
      {"an invite link", join_request("d", kInviteLink), ready, false, false},
      {"an oversized invite link", join_request("d", kInviteLink + "&x=" + std::string(65536, 'x')), ready, false,
       true},
      {"owner, keeping the name", owner_request(true, "\t"), ready, false, false},
      {"owner, name with a tab", owner_request(false, "a\tb"), ready, false, true},
      {"no projection", good, std::nullopt, false, true},
      {"loading", good, with([](auto& p) { p.lifecycle = workflow::Lifecycle::Starting; }), false, true},
      {"closing", good, with([](auto& p) { p.lifecycle = workflow::Lifecycle::Exiting; }), false, true},
      {"recovery running", good, with([](auto& p) { p.recovery_running = "recover"; }), false, true},
      {"enrolling", good, with([](auto& p) { p.enrollment_phase = workflow::phase::Enrolling{"x", true}; }), false,
       true},
      {"offer unticked", good, offering(false), false, true},
      {"offer ticked", good, offering(false), true, false},
  };
  // The row's description is printed on failure, since the loop gives each row the same line.
  for (const Case& c : cases) EXPECT_EQ(submit_disabled(c.request, c.projection, c.confirmed), c.disabled) << c.what;
}

// Follows one button from disabled to posted, then checks that an offer published later blocks it
// again.
TEST(CreateOrJoinPage, CreateMeshFollowsTheValuesAndPostsTheTrimmedRequest) {
  JoinPageBench bench(ready_projection());
  PageFixture& page = bench.page;
  // An empty display name would disable the button by itself, so it is filled first and the mesh
  // name is left as the one thing being tested.
  bench.act([&] { bench.values.form.display_name.set("This device"); });
  EXPECT_TRUE(bench.disabled("Create mesh"));
  // One byte over the limit, so the button must react to the length and not only to an empty
  // field.
  page.type(page.by_id("join-mesh-name"), std::string(49, 'n'));
  EXPECT_TRUE(bench.disabled("Create mesh"));
  // Two leading spaces and a trailing one; they may not block the button and must be gone from the
  // posted name.
  page.type(page.by_id("join-mesh-name"), "  home ");
  EXPECT_FALSE(bench.disabled("Create mesh"));
  bench.posted();

  // The typed rendezvous stays in the form, but only a ticked box sends it.
  bench.act([&] {
    bench.values.form.rendezvous_address.set("corvanta://r");
    bench.values.form.rendezvous_password.set("pw");
  });
  // submit() is needed here, because by_label("Create mesh") would press the tab.
  ASSERT_TRUE(page.press(bench.submit("Create mesh")));
  std::vector<UiAction> posted = bench.posted();
  ASSERT_EQ(posted.size(), 1u);
  const EnrollmentJob& job = posted_job(posted[0]);
  // The rendezvous is absent although both texts were set just before, because the box was never
  // ticked.
  EXPECT_EQ(job.request, MeshRequest(mesh_request::Create{"home", "This device", std::nullopt}));
  // Without an offer the job names no target and replaces nothing.
  EXPECT_FALSE(job.target);
  EXPECT_FALSE(job.replace);
  EXPECT_FALSE(job.new_overlay);

  // Activation by Space checks the rule at that moment.
  bench.publish(offering(false));
  // A rejoin offer doesn't fix the mode, so the signal is set to keep the create fields and their
  // button on the page.
  bench.act([&] { bench.values.form.join_selected.set(false); });
  // The button is disabled by now but can still take the focus, so the key handler has to apply
  // the rule itself.
  ASSERT_TRUE(bench.focus_on("submit:Create mesh"));
  page.space();
  EXPECT_TRUE(bench.posted().empty());
}

// Covers the form of an owner offer: which inputs are gone, how the name field comes and goes, and
// what ends up in the job.
TEST(CreateOrJoinPage, OwnerReplacementShowsOnlyItsChoicesAndPostsTheConfirmedTarget) {
  // Kept so that the posted operation id can be compared with the one that was offered.
  WorkflowProjection owner = offering(true);
  JoinPageBench bench(owner);
  PageFixture& page = bench.page;
  // Set while the name field is hidden, to show further down that the field picks up text already
  // in the form.
  bench.act([&] { bench.values.form.mesh_name.set("Home"); });
  EXPECT_EQ(page.by_id("join-mesh-name"), nullptr);
  EXPECT_EQ(page.by_id("join-display-name"), nullptr);
  EXPECT_EQ(page.by_id("join-invite-link"), nullptr);
  EXPECT_NE(page.by_label("Keep current name"), nullptr);
  EXPECT_NE(page.by_text("Keeps this device's identity, display name, rendezvous and password."), nullptr);

  // The box starts ticked, so this press unticks it and brings the field in.
  page.press(page.by_label("Keep current name"));
  const TestNode* name = page.by_id("join-mesh-name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->input_props->placeholder, "New mesh name");
  EXPECT_EQ(name->input_value, "Home");
  EXPECT_EQ(page.by_text("Mesh name"), nullptr);  // no visible label

  // The name is valid at this point, so the missing confirmation is what holds the button back.
  EXPECT_TRUE(bench.disabled("Make owner"));  // unconfirmed
  page.press(page.by_label("Assign a new overlay network"));
  page.press(page.by_label("Confirm membership replacement"));
  // Discards what the earlier presses may have posted, so that exactly one action is expected
  // after the next one.
  bench.posted();
  ASSERT_TRUE(page.press(bench.submit("Make owner")));
  std::vector<UiAction> posted = bench.posted();
  ASSERT_EQ(posted.size(), 1u);
  const EnrollmentJob& job = posted_job(posted[0]);
  EXPECT_EQ(job.request, MeshRequest(mesh_request::ReplaceOwner{"Home"}));
  // The target must repeat both the instance and the operation id of the offer, which ties the job
  // to the replacement the user confirmed.
  ASSERT_TRUE(job.target);
  EXPECT_EQ(job.target->instance, "home");
  EXPECT_EQ(job.target->operation_id, owner.replacement_offer->operation_id);
  EXPECT_TRUE(job.replace);
  EXPECT_TRUE(job.new_overlay);
}

// Checks a remedy's two effects together: which input gets the red border and where the panel
// stands in the page's text.
TEST(JoinFailurePanel, ShowsBesideTheInputItConcernsAndMarksItExactly) {
  // The border colour of a marked input. It has to match exactly, so a change of the scale in the
  // fields must be repeated here.
  const vyx::ThemedColor marked = view::theme_palette().red.scaled_alpha(0.8f);
  auto border_of = [](const TestNode* node) { return node->style->border_colors[0].rgba; };
  struct Case {
    JoinRemedy remedy;
    bool invite_marked;
    bool name_marked;
  };
  const Case cases[] = {
      {JoinRemedy::NewInviteLink, true, false},
      {JoinRemedy::NewName, false, true},
      {JoinRemedy::Neither, false, false},
  };
  const std::string hint_text = "From another device: Invite → Show link, or scan its QR code.";
  const std::string title_text = "This invite link is no longer valid: it expired, was already used, or was revoked.";
  // A new bench for each row, so no marking is left over from the row before.
  for (const Case& c : cases) {
    JoinPageBench bench(join_failed(c.remedy, {join_action::TryAgain{}}));
    // A failure alone doesn't switch the form to joining, so the test selects that mode itself.
    bench.act([&] { bench.values.form.join_selected.set(true); });
    PageFixture& page = bench.page;
    const TestNode* invite = page.by_id("join-invite-link");
    const TestNode* name = page.by_id("join-display-name");
    ASSERT_TRUE(invite && name);
    // Compares two booleans, so it fails both when a mark is missing and when an input is marked
    // that shouldn't be.
    EXPECT_EQ(border_of(invite) == marked.light.rgba, c.invite_marked);
    EXPECT_EQ(border_of(name) == marked.light.rgba, c.name_marked);
    // One panel, after the link's hint or after the display name's field.
    const std::vector<std::string> texts = page.texts();
    // Two panels are placed in the form and both see the failure; a count of 1 proves that just
    // one of them shows it.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), title_text), 1);
    const auto title = std::find(texts.begin(), texts.end(), title_text);
    ASSERT_NE(title, texts.end());
    ASSERT_NE(std::next(title), texts.end());
    EXPECT_EQ(*std::next(title), "Ask for a new invite link.");
    const auto hint = std::find(texts.begin(), texts.end(), hint_text);
    const auto name_label = std::find(texts.begin(), texts.end(), "Display name");
    // For a bad link the title comes directly after the link's hint. For the other two remedies it
    // comes somewhere after the "Display name" label, which is why only the order is compared.
    if (c.remedy == JoinRemedy::NewInviteLink) {
      EXPECT_EQ(std::prev(title), hint);
    } else {
      EXPECT_GT(title, name_label);
    }
  }
}

// Gives one failure all five actions, then checks when each button is on and what it posts.
TEST(JoinFailurePanel, ButtonsFollowTheFormAndTheWorkflow) {
  WorkflowProjection failed = join_failed(
      JoinRemedy::NewName, {join_action::UseName{"x-2"}, join_action::TryAgain{}, join_action::StartOver{},
                            join_action::FinishJoining{}, join_action::CopyDetails{}});
  JoinPageBench bench(failed);
  PageFixture& page = bench.page;
  // The retry buttons submit the form's values, so link and name must be acceptable before the
  // buttons can be enabled.
  bench.act([&] {
    bench.values.form.join_selected.set(true);
    bench.values.form.invite_link.set(kInviteLink);
    bench.values.form.display_name.set("x");
  });
  // Unlike the bench's disabled(), this also requires the button to exist.
  auto enabled = [&](const std::string& label) {
    const TestNode* node = page.by_label(label);
    return node && !node->props->disabled;
  };
  for (const char* label : {"Join as “x-2”", "Try Again", "Start Over", "Finish Joining", "Copy Details"}) {
    EXPECT_TRUE(enabled(label)) << label;
  }
  // Try Again uses the name in the field and goes off with it. "Join as" brings its own name, so
  // an empty field doesn't affect it.
  page.type(page.by_id("join-display-name"), "");
  EXPECT_FALSE(enabled("Try Again"));
  EXPECT_TRUE(enabled("Join as “x-2”"));

  bench.posted();
  // One press does two things: it writes "x-2" into the form, where the input shows it, and posts
  // the join with that name.
  page.press(page.by_label("Join as “x-2”"));
  EXPECT_EQ(bench.values.form.display_name.get_untracked(), "x-2");
  EXPECT_EQ(page.by_id("join-display-name")->input_value, "x-2");
  page.press(page.by_label("Start Over"));
  page.press(page.by_label("Finish Joining"));
  page.press(page.by_label("Copy Details"));
  std::vector<UiAction> posted = bench.posted();
  // Four presses give four actions, in the order pressed; the checks below go by position.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted_job(posted[0]).request, join_request("x-2", kInviteLink));
  EXPECT_FALSE(posted_job(posted[0]).target);
  // Start Over and Finish Joining both just ask for the recovery state to be refreshed; neither
  // posts a command of its own.
  EXPECT_TRUE(std::holds_alternative<ui_action::RefreshRecovery>(posted[1]));
  EXPECT_TRUE(std::holds_alternative<ui_action::RefreshRecovery>(posted[2]));
  // Copies the raw failure detail, not the title or advice shown in the panel.
  EXPECT_EQ(std::get<ui_action::CopyText>(posted[3]).text, "exit 1: invite_invalid");

  // While a recovery runs every button is off, Copy Details included.
  failed.recovery_running = "recover";
  bench.publish(failed);
  for (const char* label : {"Join as “x-2”", "Try Again", "Copy Details"}) EXPECT_FALSE(enabled(label)) << label;
}

// The failure belongs to a replacement and a rejoin is still on offer, so a retry would replace a
// membership and needs the same tick as the submit button.
TEST(JoinFailurePanel, ARetryOfTheRecordedRejoinWaitsForItsConfirmation) {
  WorkflowProjection failed = join_failed(JoinRemedy::Neither, {join_action::TryAgain{}}, true);
  failed.replacement_offer = ReplacementOffer{"home", token_bytes(OperationToken{3, 9}), false};
  JoinPageBench bench(failed);
  PageFixture& page = bench.page;
  bench.act([&] {
    bench.values.form.join_selected.set(true);
    bench.values.form.invite_link.set(kInviteLink);
    bench.values.form.display_name.set("This device");
  });
  // While the retry waits, its label carries the reason, so looking for plain "Try Again" would
  // not find it.
  const TestNode* waiting = page.by_label("Try Again. Confirm the replacement first.");
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->props->disabled);
  // The tick is in another part of the page and reaches the panel through the shared signal; the
  // label then turns back into "Try Again".
  page.press(page.by_label("Confirm membership replacement"));
  bench.posted();
  ASSERT_TRUE(page.press(page.by_label("Try Again")));
  std::vector<UiAction> posted = bench.posted();
  ASSERT_EQ(posted.size(), 1u);
  const EnrollmentJob& job = posted_job(posted[0]);
  // The retry must carry the target of the offer, just as a first attempt would.
  ASSERT_TRUE(job.target);
  EXPECT_EQ(job.target->instance, "home");
  EXPECT_TRUE(job.replace);
}

// Three edits, two changes: "c" and "co" each dismiss the failure, and entering "co" again posts
// nothing. The projection still holds the failure after the first dismissal, because the test
// publishes no new one, so both commands name id 42.
TEST(FormFields, EditingTheInviteLinkDismissesAShownFailureOncePerChange) {
  JoinPageBench bench(join_failed(JoinRemedy::NewInviteLink, {join_action::TryAgain{}}));
  PageFixture& page = bench.page;
  bench.act([&] { bench.values.form.join_selected.set(true); });
  bench.posted();
  const TestNode* link = page.by_id("join-invite-link");
  page.type(link, "c");
  page.type(page.by_id("join-invite-link"), "co");
  page.type(page.by_id("join-invite-link"), "co");  // the same text again
  std::vector<UiAction> posted = bench.posted();
  ASSERT_EQ(posted.size(), 2u);
  for (const UiAction& action : posted) {
    EXPECT_EQ(std::get<command::DismissFailure>(std::get<ui_action::Carried>(action).command).failure_id, 42u);
  }
  // Dismissing must not get in the way of the edit itself: the form holds the last text.
  EXPECT_EQ(bench.values.form.invite_link.get_untracked(), "co");

  bench.publish(ready_projection());  // no failure: edits post nothing
  page.type(page.by_id("join-invite-link"), "cor");
  EXPECT_TRUE(bench.posted().empty());
}

// Uses the fixture and not the bench, because it needs the main window's own handling of a
// projection.
TEST(CreateOrJoinPage, TheMainWindowShowsThePageAndARejoinOpensTheJoinFields) {
  PageFixture page(640, 1400);
  page.mount_main_window();
  // Even with no mesh at all, the page must open with the create fields.
  WorkflowProjection none = made_up_projection({});
  none.page = kCreateOrJoinPage;
  page.publish(none);
  ASSERT_NE(page.by_id("create-or-join-page"), nullptr);
  EXPECT_NE(page.by_id("join-mesh-name"), nullptr);
  WorkflowProjection rejoin = offering(false);
  page.publish(rejoin);
  // The test never selects the join tab. create_join_mode doesn't choose joining for a rejoin
  // offer either, so the main window must have set the signal when the offer arrived.
  EXPECT_NE(page.by_id("join-invite-link"), nullptr);
  EXPECT_EQ(page.by_label("Join with link"), nullptr);
  EXPECT_NE(page.by_text(kRejoinReplacementWarning), nullptr);
}

}  // namespace
}  // namespace corvanta::app::pages
