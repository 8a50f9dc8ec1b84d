/*
 * Checks how a mesh's peers are listed and how an opened peer shows its facts and actions, by
 * mounting pages over made-up data and reading back texts, styles and posted actions. A test
 * builds a workflow::MeshRow, hands it to PeerPage, then clicks or publishes an edited row to play
 * the workflow's answer. Expansion has two sources, the row's selected_peer and a local click, and
 * several tests watch how they meet. LongPeerPage adds the host's half of scrolling for lists too
 * long to mount whole. Posted actions gather until they are read, so tests drain them before the
 * step they measure.
 */
#include <gtest/gtest.h>

#include <set>

#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/peer_detail.hpp"
#include "src/app/pages/peer_list.hpp"
#include "src/app/texts/settings_summary.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

using testing::made_up_mesh;
using testing::made_up_projection;
using testing::PageFixture;
using testing::TestNode;
using workflow::MeshRowStatus;
using workflow::WorkflowProjection;
namespace command = workflow::command;
namespace ui_action = workflow::ui_action;

// Has no repeated run at its start, so a shortened form can be checked by its head and tail alone;
// the expected texts below are cut from it by position.
const std::string kLongPeerId = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01";  // 64

// An online peer gets a link and a latency, an offline one an empty link and a dash. Tests
// overwrite single fields afterwards to reach mixed states, such as offline with the presence
// "Unknown".
PeerRow listed_peer(std::string id, std::string name, bool online = true) {
  PeerRow peer;
  peer.peer_id = std::move(id);
  peer.name = std::move(name);
  peer.role_text = "Member";
  peer.online = online;
  peer.presence_text = online ? "Online" : "Offline";
  peer.link_text = online ? "Direct" : "";
  peer.latency_text = online ? "12 ms" : "\u2014";
  return peer;
}

// The own role defaults to "Owner", and the mesh's key is "home", which the posted commands are
// later checked against.
workflow::MeshRow peer_mesh(std::vector<PeerRow> peers, std::string own_role = "Owner") {
  workflow::MeshRow row = made_up_mesh("home", "Home");
  row.status = MeshRowStatus::Plain;
  row.role_text = std::move(own_role);
  row.peers = std::move(peers);
  return row;
}

// The window's body showing one mesh; `tun` routes overlay addresses.
struct PeerPage {
  explicit PeerPage(workflow::MeshRow row, bool tun = false, float width = 640) : f(width, 900) {
    f.mount_main_window();
    publish(std::move(row), tun);
  }
  // Replaces the row's settings on each call, so whether addresses are routable follows `tun` and
  // not what the caller left in the row. The row is taken by value, so a test can keep editing its
  // own copy and publish it again.
  void publish(workflow::MeshRow row, bool tun = false) {
    row.settings = texts::settings_summary(config::PeerSettings{.enable_tun = tun}, texts::ToggleState::Off,
                                           texts::ToggleState::Unavailable);
    f.publish(made_up_projection({std::move(row)}));
  }
  // Runs an update after the press so that the page shows the click's effect before the caller
  // looks. No projection is published here: what changes is the page's own doing.
  bool click(const std::string& peer_id) {
    const bool pressed = f.press(f.by_id("peer:" + peer_id));
    f.h.update();
    return pressed;
  }
  bool has_text(const std::string& text) const { return f.by_text(text) != nullptr; }
  // The SetDraft commands posted since the last call.
  std::vector<command::SetDraft> drafts() {
    std::vector<command::SetDraft> out;
    // Reading takes the gathered actions away, and those that are not a SetDraft are dropped with
    // them. A test that needs another kind of action must call f.posted() itself instead.
    for (const UiAction& action : f.posted()) {
      const auto* carried = std::get_if<ui_action::Carried>(&action);
      if (!carried) continue;
      if (const auto* draft = std::get_if<command::SetDraft>(&carried->command)) out.push_back(*draft);
    }
    return out;
  }
  PageFixture f{640, 900};
};

// The mesh's status decides whether the card exists: with the same two peers, Plain and Incomplete
// show it while Starting, NoPeers and Failed hide it. The page stays mounted through the loop, so
// the card must also come back after having been hidden.
TEST(PeerList, ShowsACardOnlyWhileTheMeshHasPeersToShow) {
  const std::pair<MeshRowStatus, bool> cases[] = {
      {MeshRowStatus::Plain, true},     {MeshRowStatus::Incomplete, true}, {MeshRowStatus::Starting, false},
      {MeshRowStatus::NoPeers, false},  {MeshRowStatus::Failed, false},
  };
  PeerRow offline = listed_peer("p2", "Birch", false);
  // Presence text that differs from the plain "Offline" shows that the row's label takes the text
  // as given instead of deriving it from the online flag.
  offline.presence_text = "Unknown";
  workflow::MeshRow row = peer_mesh({listed_peer("p1", "Atlas"), offline});
  PeerPage page(row);
  for (const auto& [status, shown] : cases) {
    row.status = status;
    page.publish(row);
    EXPECT_EQ(page.f.by_id("peer:p1") != nullptr, shown) << int(status);
  }
  row.status = MeshRowStatus::Incomplete;
  page.publish(row);
  EXPECT_TRUE(page.f.by_label("Birch, Unknown. Show device details"));
  EXPECT_TRUE(page.f.by_label("Atlas, Online. Show device details"));
  // The status is still Incomplete here, which would show a card, so it is the empty list that
  // removes the rows.
  row.peers.edit().clear();
  page.publish(row);
  EXPECT_FALSE(page.has_text("Atlas"));
}

// The peers are given as p2, p3, p1, which is sorted neither by id nor by name, so a list that
// sorted them itself would fail.
TEST(PeerList, RowsInTheWorkflowsOrderWithTheirTexts) {
  PeerRow cedar = listed_peer("p3", "Cedar Phone");
  cedar.role_text = "Admin";
  cedar.latency_text = "40 ms";
  PeerPage page(peer_mesh({listed_peer("p2", "Birch Laptop"), cedar, listed_peer("p1", "Atlas", false)}));
  std::vector<std::string> shown;
  for (const std::string& text : page.f.texts()) {
    // Picks out names, the "Admin" role, latencies and the dash. "Member" is not collected, so the
    // expected sequence says nothing about that role's text.
    if (text == "Birch Laptop" || text == "Cedar Phone" || text == "Atlas" || text == "Admin" ||
        text.ends_with(" ms") || text == "\u2014") {
      shown.push_back(text);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Birch Laptop", "12 ms", "Cedar Phone", "Admin", "40 ms", "Atlas",
                                             "\u2014"}));
  const TestNode* offline = page.f.by_id("peer:p1");
  ASSERT_TRUE(offline && offline->style);
  // An offline row is dimmed as a whole through its opacity, while an online one stays at 1.
  EXPECT_FLOAT_EQ(offline->style->opacity, 0.55f);
  EXPECT_FLOAT_EQ(page.f.by_id("peer:p2")->style->opacity, 1.0f);
}

// A click has two effects: the row opens or closes locally, and a SetDraft with the mesh's key and
// the peer's id tells the workflow. The local effect must not wait, so nothing is published
// between the first two clicks.
TEST(PeerList, AClickExpandsAtOnceAndTellsTheWorkflow) {
  workflow::MeshRow row = peer_mesh({listed_peer("p1", "Atlas"), listed_peer("p2", "Birch")});
  PeerPage page(row);
  EXPECT_FALSE(page.has_text("Peer ID"));
  ASSERT_TRUE(page.click("p1"));
  EXPECT_TRUE(page.has_text("Peer ID"));
  std::vector<command::SetDraft> posted = page.drafts();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].key, "home");
  EXPECT_EQ(posted[0].value, "p1");

  ASSERT_TRUE(page.click("p1"));
  EXPECT_FALSE(page.has_text("Peer ID"));
  posted = page.drafts();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].key, "home");
  // Closing is sent as an absent value under the same key, not as an empty id.
  EXPECT_EQ(posted[0].value, std::nullopt);

  // A opened by the workflow, B by a click: both open until the workflow answers.
  row.selected_peer = "p1";
  page.publish(row);
  EXPECT_EQ(page.f.by_id("peer:p1")->props->expanded, true);
  ASSERT_TRUE(page.click("p2"));
  EXPECT_EQ(page.f.by_id("peer:p1")->props->expanded, true);
  EXPECT_EQ(page.f.by_id("peer:p2")->props->expanded, true);
  // The workflow's answer settles it: once p2 is the selected peer, p1 closes although nobody
  // clicked it.
  row.selected_peer = "p2";
  page.publish(row);
  EXPECT_EQ(page.f.by_id("peer:p1")->props->expanded, false);
  EXPECT_EQ(page.f.by_id("peer:p2")->props->expanded, true);

  // The expanded peer leaves and comes back: it opens again.
  workflow::MeshRow without = row;
  // Takes p2 out of the list while selected_peer still names it. A selection without a listed peer
  // shows no detail, and it must survive so that p2 opens again on its return.
  without.peers.edit().pop_back();
  page.publish(without);
  EXPECT_FALSE(page.has_text("Peer ID"));
  page.publish(row);
  EXPECT_EQ(page.f.by_id("peer:p2")->props->expanded, true);
}

TEST(PeerList, SpaceOnTheFocusedRowTogglesIt) {
  PeerPage page(peer_mesh({listed_peer("p1", "Atlas")}));
  // Rail tile, gear, Invite or Start, Stop... tab until the row has the focus.
  for (int i = 0; i < 12 && !page.has_text("Peer ID"); ++i) {
    // Space goes to whichever control has the focus at each stop. The loop ends as soon as the
    // detail appears, because a further Space on the row would close it; the bound of 12 turns a
    // row that cannot be reached into a failure instead of an endless loop.
    page.f.tab();
    page.f.space();
  }
  EXPECT_TRUE(page.has_text("Peer ID"));
}

// One page is republished with different selections, so each peer covers its own cases: Atlas the
// address, the shortened id and the copying, Birch an unlisted long adder and an unknown presence,
// Cedar a short unlisted adder and a missing link.
TEST(PeerDetail, Facts) {
  PeerRow atlas = listed_peer(kLongPeerId, "Atlas");
  atlas.overlay_ip = "10.0.0.7";
  atlas.added_by = "p2";
  PeerRow birch = listed_peer("p2", "Birch");
  birch.added_by = kLongPeerId.substr(1);  // not listed
  PeerRow cedar = listed_peer("p3", "Cedar");
  cedar.added_by = "short-unlisted-id";
  PeerRow twin = listed_peer("p2", "Twin");  // a second row of Birch's id
  workflow::MeshRow row = peer_mesh({atlas, birch, cedar, twin});
  row.selected_peer = kLongPeerId;

  PeerPage page(row, true);
  // The 64 characters become 21, an ellipsis and the last 20, since 64 - 44 = 20.
  const std::string shown_id = kLongPeerId.substr(0, 21) + "\u2026" + kLongPeerId.substr(44);
  EXPECT_TRUE(page.has_text("Address"));
  EXPECT_TRUE(page.has_text("10.0.0.7"));
  EXPECT_TRUE(page.has_text(shown_id));
  EXPECT_TRUE(page.has_text("Direct"));
  EXPECT_TRUE(page.has_text("Birch"));  // added by: the first listed peer of the id
  // Drops what was posted while the page was set up, so that the count below covers the copy press
  // alone.
  page.f.posted();
  ASSERT_TRUE(page.f.press(page.f.by_id("copy:" + kLongPeerId)));
  const std::vector<UiAction> copied = page.f.posted();
  ASSERT_EQ(copied.size(), 1u);
  // The full id is copied, although the page shows a shortened one.
  EXPECT_EQ(std::get<ui_action::CopyText>(copied[0]).text, kLongPeerId);

  page.publish(row, false);  // not routable: no address
  EXPECT_FALSE(page.has_text("Address"));

  row.selected_peer = "p2";
  // Index 1 is Birch. Twin at index 3 has the same id but stays online and keeps "Direct", so the
  // two rows now differ in more than their names.
  row.peers.edit()[1].online = false;
  row.peers.edit()[1].presence_text = "Unknown";
  page.publish(row, true);
  // Birch's adder is the long id without its first character, 63 characters in all. Its first 12
  // are therefore positions 1 to 12 of the long id and its last 12 start at 52.
  EXPECT_TRUE(page.has_text(kLongPeerId.substr(1, 12) + "\u2026" + kLongPeerId.substr(52)));
  EXPECT_TRUE(page.has_text("Unknown"));
  row.selected_peer = "p3";
  row.peers.edit()[2].link_text.clear();
  page.publish(row, true);
  EXPECT_TRUE(page.has_text("short-unlisted-id"));
  // An online peer whose link text is empty gets a text of its own in place of a blank.
  EXPECT_TRUE(page.has_text("No link"));
  EXPECT_FALSE(page.has_text("Address"));  // no overlay address
}

// In a narrow window the id is shortened once more in the middle, to what
// its fact has room for: one ellipsis, both ends kept, never cut again.
TEST(PeerDetail, ThePeerIdFitsItsWidth) {
  workflow::MeshRow row = peer_mesh({listed_peer(kLongPeerId, "Atlas")});
  row.selected_peer = kLongPeerId;
  PeerPage page(row, false, 360);
  const TestNode* shown = nullptr;
  // The shortened text is not known in advance, so by_text cannot find it. Walking the node ids
  // and matching the first four characters finds it however much was cut out.
  for (uint32_t id = 1; id < 2000 && !shown; ++id) {
    const TestNode* n = page.f.h.host->node(id);
    if (n && n->text && page.f.h.host->text_of(id).starts_with(kLongPeerId.substr(0, 4))) shown = n;
  }
  ASSERT_NE(shown, nullptr);
  const std::string text = page.f.h.host->text_of(shown->id);
  const size_t cut = text.find("\u2026");
  ASSERT_NE(cut, std::string::npos) << text;
  EXPECT_EQ(text.find("\u2026", cut + 1), std::string::npos) << text;
  const std::string head = text.substr(0, cut);
  // The ellipsis takes three bytes in UTF-8, so the tail starts three bytes after the cut.
  const std::string tail = text.substr(cut + 3);
  // At 640 wide, 21 + 20 = 41 characters of the id are kept. Fewer than that shows that the narrow
  // width caused a further cut.
  EXPECT_LT(head.size() + tail.size(), 41u) << text;
  // With an odd number of characters kept, the extra one goes to the head, as in 21 and 20.
  EXPECT_GE(head.size(), tail.size()) << text;
  EXPECT_FALSE(tail.empty()) << text;
  EXPECT_TRUE(kLongPeerId.starts_with(head) && kLongPeerId.ends_with(tail)) << text;
  const TestNode& box = *page.f.h.host->node(shown->parent);
  // Guards against a text that was shortened but still runs out of its fact's box.
  EXPECT_LE(shown->frame.width, box.frame.width) << text;
}

// An opened row's tint keeps inside the card's rounded corners: the first
// block takes the card's top corners, the last its bottom ones. The opened
// row shows its name whole.
TEST(PeerList, AnOpenedRowsTintFollowsTheCardsCorners) {
  struct Case {
    const char* opened;
    const char* name;
    vyx::CornerRadii radii;
  } cases[] = {{"p1", "Atlas", {11, 11, 0, 0}}, {"p2", "Birch", {0, 0, 0, 0}}, {"p3", "Cedar", {0, 0, 11, 11}}};
  for (const Case& c : cases) {
    workflow::MeshRow row = peer_mesh({listed_peer("p1", "Atlas"), listed_peer("p2", "Birch"), listed_peer("p3", "Cedar")});
    row.selected_peer = c.opened;
    PeerPage page(row);
    // The row itself need not carry the tint, so the search climbs from it to the nearest node
    // that has a background; that node is the one whose corners matter.
    const TestNode* block = page.f.by_id(std::string("peer:") + c.opened);
    while (block && !(block->style && block->style->background.present)) block = page.f.h.host->node(block->parent);
    ASSERT_NE(block, nullptr) << c.opened;
    EXPECT_EQ(block->style->corner_radius, c.radii) << c.opened;
    // Its name shows whole; the closed rows' names keep to one line.
    for (const char* name : {"Atlas", "Birch", "Cedar"}) {
      const TestNode* text = page.f.by_text(name);
      ASSERT_TRUE(text && text->text) << name;
      // A limit of 0 lines means none. With "p2" open, Birch has 0 while Atlas and Cedar keep 1.
      EXPECT_EQ(text->text->max_lines, std::string(name) == c.name ? 0u : 1u) << name << " with " << c.opened << " open";
    }
  }
}

// Where its fact has room for it, the id shows whole.
TEST(PeerDetail, ThePeerIdShowsWholeWhereItFits) {
  workflow::MeshRow row = peer_mesh({listed_peer(kLongPeerId, "Atlas")});
  row.selected_peer = kLongPeerId;
  PeerPage page(row, false, 900);
  EXPECT_TRUE(page.has_text(kLongPeerId));
}

// The buttons depend on the viewer's role and the peer's together. An Admin may grant Admin to a
// Member but not take it from another Admin, an Owner is never offered as a target, and a viewer
// who is a Member or has no role gets no buttons.
TEST(PeerDetail, RoleActionsFollowBothRoles) {
  const char* kReason = ". Member management is not available in this Linux build yet.";
  struct Case {
    std::string own;
    std::string peer;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"Owner", "Member", {"Grant Admin", "Remove from Mesh"}},
      {"Admin", "Member", {"Grant Admin", "Remove from Mesh"}},
      {"Owner", "Admin", {"Remove Admin", "Remove from Mesh"}},
      {"Admin", "Admin", {"Remove from Mesh"}},
      {"Owner", "Owner", {}},
      {"Owner", "Unknown role", {}},
      {"Member", "Member", {}},
      {"", "Member", {}},
  };
  for (const Case& c : cases) {
    PeerRow peer = listed_peer("p1", "Atlas");
    peer.role_text = c.peer;
    workflow::MeshRow row = peer_mesh({peer}, c.own);
    row.selected_peer = "p1";
    PeerPage page(row);
    std::vector<std::string> shown;
    for (const char* label : {"Grant Admin", "Remove Admin", "Remove from Mesh"}) {
      // The reason is part of the button's accessible label, so a button counts as shown only when
      // it also explains why it cannot be used.
      if (page.f.by_label(label + std::string(kReason))) shown.emplace_back(label);
    }
    EXPECT_EQ(shown, c.buttons) << c.own << " / " << c.peer;
  }
}

TEST(PeerDetail, ServicesAndTheDesktopButton) {
  const char* kServices = ". Opening peer services is not available in this Linux build yet.";
  PeerRow peer = listed_peer("p1", "Atlas");
  peer.services = {"Files", "Shell"};
  // The first field is the notice, the second is true in the cases below that show a button, and
  // the third is true only where that button can be pressed. The three republished variants walk
  // through the other combinations.
  peer.desktop = {std::nullopt, true, true};
  workflow::MeshRow row = peer_mesh({peer});
  row.selected_peer = "p1";
  PeerPage page(row);
  EXPECT_TRUE(page.f.by_label(std::string("Files") + kServices));
  EXPECT_TRUE(page.f.by_label(std::string("Shell") + kServices));
  ASSERT_TRUE(page.f.by_id("peer-desktop:enabled"));
  page.f.posted();
  ASSERT_TRUE(page.f.press(page.f.by_label("Desktop")));
  const std::vector<UiAction> opened = page.f.posted();
  ASSERT_EQ(opened.size(), 1u);
  // std::get throws when the action or command is of another kind, so a wrong command fails the
  // test here.
  const auto& open = std::get<command::OpenDesktop>(std::get<ui_action::Carried>(opened[0]).command);
  EXPECT_EQ(open.mesh_id, "home");
  EXPECT_EQ(open.peer_id, "p1");
  // The node with this id wraps the button, so the pointer is put on its first child, and the help
  // text must then appear.
  ASSERT_TRUE(page.f.hover(page.f.by_id("peer-desktop:enabled")->children.empty()
                               ? nullptr
                               : page.f.h.host->node(page.f.by_id("peer-desktop:enabled")->children[0])));
  EXPECT_TRUE(page.f.by_id("peer-desktop-help:View this device's screen"));

  // The daemon cannot open desktops: disabled, with the notice as reason and hint.
  row.peers.edit()[0].services.clear();
  row.peers.edit()[0].desktop = {"Restart this mesh to update its daemon", true, false};
  page.publish(row);
  EXPECT_TRUE(page.f.by_id("peer-desktop:disabled"));
  EXPECT_TRUE(page.f.by_id("peer-desktop-reason:Restart this mesh to update its daemon"));
  EXPECT_TRUE(page.f.by_label("Desktop. Restart this mesh to update its daemon"));
  EXPECT_FALSE(page.f.by_label(std::string("Files") + kServices));

  // Support not known yet: disabled without a reason.
  row.peers.edit()[0].desktop = {std::nullopt, true, false};
  page.publish(row);
  EXPECT_TRUE(page.f.by_id("peer-desktop:disabled"));
  EXPECT_TRUE(page.f.by_label("Desktop"));

  // Neither services nor a desktop: no services row, no button.
  row.peers.edit()[0].desktop = {};
  page.publish(row);
  EXPECT_FALSE(page.f.by_label("Desktop"));
  EXPECT_FALSE(page.f.by_id("peer-desktop:disabled"));
}

// Matching is exact and case-sensitive: "android" is a phone, but "Android" falls back to the
// display icon, as do an unlisted type and an empty one.
TEST(PeerList, DeviceIcons) {
  const std::pair<std::string, std::string> cases[] = {
      {"ios", "phone"},    {"iphone", "phone"},   {"phone", "phone"},   {"android", "phone"},
      {"laptop", "laptop"}, {"macos", "laptop"},  {"Android", "display"}, {"iPhone", "display"},
      {"linux", "display"}, {"", "display"},
  };
  for (const auto& [type, icon] : cases) EXPECT_EQ(peer_device_icon(type), icon) << type;
}

// Three link texts have a colour of their own, and other texts fall back to the secondary colour.
// Being offline comes first: an offline peer with "Direct" is not green but a faded secondary
// colour.
TEST(PeerDetail, LinkColours) {
  const view::Palette palette = view::theme_palette();
  const std::pair<std::string, vyx::ThemedColor> online[] = {
      {"LAN", palette.teal},
      {"Direct", palette.green},
      {"Relayed", palette.amber},
      {"", palette.text_secondary},
      {"Upgrade required", palette.text_secondary},
      {"Unknown link", palette.text_secondary},
  };
  for (const auto& [link, colour] : online) {
    PeerRow peer = listed_peer("p", "P");
    peer.link_text = link;
    EXPECT_EQ(link_color(peer, palette), colour) << link;
  }
  PeerRow offline = listed_peer("p", "P", false);
  offline.link_text = "Direct";
  EXPECT_EQ(link_color(offline, palette), palette.text_secondary.scaled_alpha(0.6f));
}

// Every view id an op batch touches.
std::set<uint32_t> peer_test_touched_views(const std::vector<vyx::OpBatch>& batches) {
  std::set<uint32_t> ids;
  for (const vyx::OpBatch& batch : batches) {
    for (const vyx::HostOp& op : batch) {
      std::visit([&](const auto& o) {
        // The operations are of different types, and those without an id member name no single
        // view, so they are skipped at compile time.
        if constexpr (requires { o.id; }) ids.insert(o.id);
      }, op);
    }
  }
  return ids;
}

// Adds the id itself before its descendants, so a node without children still counts.
void peer_test_subtree(const PageFixture& f, uint32_t id, std::set<uint32_t>& out) {
  out.insert(id);
  if (const TestNode* n = f.h.host->node(id)) {
    for (uint32_t kid : n->children) peer_test_subtree(f, kid, out);
  }
}

// Mounts the list by itself over a signal, without the window around it, so that the recorded
// operations come from the list alone.
TEST(PeerList, OnlyTheChangedRowIsRebuilt) {
  PageFixture f(640, 900);
  std::vector<PeerRow> peers;
  for (int i = 0; i < 20; ++i) peers.push_back(listed_peer("p" + std::to_string(i), "Peer " + std::to_string(i)));
  vyx::Signal<SharedPeerListSource> source;
  f.h.ctx.root_scope().run([&] {
    source = vyx::create_signal(std::make_shared<const PeerListSource>(PeerListSource{
        "home", "Owner", MeshRowStatus::Plain, peers, std::nullopt, false}));
  });
  f.mount(peer_list([source] { return source.get(); }, view::theme_palette(), vyx::Sender<UiAction>()));
  std::set<uint32_t> other_rows;
  for (int i = 0; i < 20; ++i) {
    // Starts at each row's parent to take in what wraps the row. This needs a parent per row: one
    // shared with row 7 would bring row 7's own views into the set and fail the test.
    if (i != 7) peer_test_subtree(f, f.by_id("peer:p" + std::to_string(i))->parent, other_rows);
  }
  // The mount itself touched every row, so its operations must go before the change is made.
  f.h.host->batches.clear();
  PeerListSource changed = *source.get_untracked();
  changed.peers.edit()[7].latency_text = "99 ms";
  f.h.act([&] { source.set(std::make_shared<const PeerListSource>(changed)); });
  EXPECT_TRUE(f.by_text("99 ms"));
  const std::set<uint32_t> touched = peer_test_touched_views(f.h.host->batches);
  // Without this the loop below would pass on an empty set and prove nothing.
  EXPECT_FALSE(touched.empty());
  for (uint32_t id : touched) EXPECT_FALSE(other_rows.contains(id)) << id;
}

// A page of many peers whose scroll area answers scroll requests the way the
// host does: with the offset it scrolled to.
struct LongPeerPage : PeerPage {
  explicit LongPeerPage(int peers, std::optional<std::string> expanded = std::nullopt)
      : PeerPage(long_mesh(peers, std::move(expanded))) {
    // Climbs from the first row to the nearest scroll container. If there is none, the walk ends
    // at parent 0 and scroll_node stays 0, which a test can assert on.
    const TestNode* row = f.by_id("peer:p0");
    for (uint32_t at = row ? row->parent : 0; at != 0; at = f.h.host->node(at)->parent) {
      if (f.h.host->node(at)->kind == vyx::ViewKind::ScrollContainer) {
        scroll_node = at;
        break;
      }
    }
  }
  // Static because it runs to build the base class's argument, before any part of the page exists.
  static workflow::MeshRow long_mesh(int peers, std::optional<std::string> expanded) {
    std::vector<PeerRow> rows;
    for (int i = 0; i < peers; ++i) rows.push_back(listed_peer("p" + std::to_string(i), "Peer " + std::to_string(i)));
    workflow::MeshRow row = peer_mesh(std::move(rows));
    row.selected_peer = std::move(expanded);
    return row;
  }
  void scroll_to(float y) {
    f.h.dispatch(vyx::msg::ScrollOffset{scroll_node, 0, 0, y});
  }
  // Answers the scroll requests made since the last call.
  void answer_scroll_requests() {
    const TestNode* scroll = f.h.host->node(scroll_node);
    // `answered` is a position in the container's growing command list, and it moves past commands
    // of other kinds too. The size is read again on each pass because answering one request may
    // cause the next.
    while (answered < scroll->commands.size()) {
      if (const auto* to = std::get_if<vyx::cmd::ScrollTo>(&scroll->commands[answered++])) {
        // A request above the top is answered with 0, since the host cannot scroll to a negative
        // offset.
        scroll_to(std::max(0.0f, to->y));
        // Dispatching lets the page update, so the node is looked up again instead of trusting the
        // old pointer.
        scroll = f.h.host->node(scroll_node);
      }
    }
  }
  bool mounted(int peer) const { return f.by_id("peer:p" + std::to_string(peer)) != nullptr; }
  uint32_t scroll_node = 0;
  std::size_t answered = 0;
};

TEST(PeerList, MountsOnlyTheRowsNearTheViewport) {
  LongPeerPage page(300);
  ASSERT_NE(page.scroll_node, 0u);
  EXPECT_TRUE(page.mounted(0));
  EXPECT_TRUE(page.mounted(20));
  EXPECT_FALSE(page.mounted(100));
  EXPECT_FALSE(page.mounted(299));
  const float pitch = page.f.by_id("peer:p0")->frame.height + 1;  // a row and its divider

  page.scroll_to(100 * pitch);
  EXPECT_TRUE(page.mounted(100));
  EXPECT_TRUE(page.mounted(110));
  EXPECT_FALSE(page.mounted(0));
  EXPECT_FALSE(page.mounted(299));
  // Spacers stand for the rows that are not mounted: row 100 sits where a
  // full list would put it, below the card's border and a hundred rows.
  float row_y = 0;
  uint32_t card = 0;
  // Frames are relative to their parents, so the offsets are added up on the way from the row to
  // the card. The card is known by its child count: 300 / 16 = 18.75, which makes 19 groups.
  for (uint32_t at = page.f.by_id("peer:p100")->id; at != 0; at = page.f.h.host->node(at)->parent) {
    if (page.f.h.host->node(at)->children.size() == 19) {  // 300 rows in groups of 16
      card = at;
      break;
    }
    row_y += page.f.h.host->node(at)->frame.y;
  }
  ASSERT_NE(card, 0u);
  // The 1 is the card's border; a tolerance of 2 leaves room for rounding.
  EXPECT_NEAR(row_y, 1 + 100 * pitch, 2);

  page.scroll_to(0);
  EXPECT_TRUE(page.mounted(0));
  EXPECT_FALSE(page.mounted(100));
}

TEST(PeerList, TheExpandedRowStaysMountedFarFromTheViewport) {
  LongPeerPage page(300, "p200");
  EXPECT_TRUE(page.mounted(200));
  EXPECT_TRUE(page.has_text("Peer ID"));
  // Row 150 lies between the viewport and the open row, so the open row is kept as an exception
  // and not by stretching the mounted range down to it.
  EXPECT_FALSE(page.mounted(150));
  // Scrolled to it, it is shown where it is, open, with its neighbours.
  const float pitch = page.f.by_id("peer:p0")->frame.height + 1;
  // The rows above 200 are closed and equally high, so 195 pitches lead to row 195 in spite of the
  // open row below.
  page.scroll_to(195 * pitch);
  EXPECT_TRUE(page.mounted(199));
  EXPECT_TRUE(page.mounted(201));
  EXPECT_EQ(page.f.by_id("peer:p200")->props->expanded, true);
  EXPECT_TRUE(page.has_text("Peer ID"));
  page.scroll_to(0);
  EXPECT_TRUE(page.mounted(200));
}

// Keyboard focus has to reach rows that did not exist at the start: each Tab may ask for a scroll,
// and answering it moves the mounted range along.
TEST(PeerList, TabWalksOnPastTheRowsMountedAtFirst) {
  LongPeerPage page(200);
  // Tab until the first row has the focus (Space opens it), then close it.
  for (int i = 0; i < 12 && page.drafts().empty(); ++i) {
    page.f.tab();
    page.answer_scroll_requests();
    page.f.space();
  }
  ASSERT_TRUE(page.has_text("Peer ID"));
  // The row is closed again so that no control inside its detail can add a stop to the walk.
  page.f.space();
  ASSERT_FALSE(page.has_text("Peer ID"));
  (void)page.drafts();
  // From row 0, one Tab per row makes 60 steps end on row 60, which the posted id confirms. Row 0
  // has been unmounted by then.
  for (int i = 0; i < 60; ++i) {
    page.f.tab();
    page.answer_scroll_requests();
  }
  EXPECT_FALSE(page.mounted(0));
  page.f.space();
  std::vector<command::SetDraft> posted = page.drafts();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].value, "p60");
}

}  // namespace
}  // namespace corvanta::app::pages
