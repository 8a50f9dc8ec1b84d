/*
 * Checks the view texts, peer rows and name defaults on hand-built values, and the whole
 * projection on an AppModel. The small builders supply wire records and run states, which the
 * tests put into a MeshSnapshot and read back as texts or ordered rows. The last test instead
 * loads a mesh into a model, changes it through update_state and projects what the model
 * publishes. Its steps build on each other, so their order matters.
 */
#include "core/app/view/projection.hpp"

#include <gtest/gtest.h>

#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/app/operation_token.hpp"
#include "core/config/layout.hpp"
#include "core/config/mesh_cache.hpp"

namespace corvanta::app {
namespace {

using testing::ModelFixture;
using testing::NotifyCounter;
using testing::peer_block;
using testing::write_text;

control::PeerEntryWire peer(std::string id, std::string name, bool online) {
  control::PeerEntryWire record;
  record.peer_id = std::move(id);
  record.display_name = std::move(name);
  record.online = online;
  return record;
}

control::MemberRowWire member_row(std::string id, std::string name) {
  control::MemberRowWire row;
  row.peer_id = std::move(id);
  row.name = std::move(name);
  return row;
}

// With mesh_section false the status carries no mesh id, which stands for a daemon that runs but
// has not reported on the mesh. The device's own id is "self" in either case.
MeshRunState running(bool mesh_section, bool connected, std::vector<control::PeerEntryWire> peers = {}) {
  control::StatusReply status;
  status.peer_id = "self";
  if (mesh_section) status.mesh_id = "m1";
  status.connected = connected;
  return MeshRunState{MeshRunState::Running{status, std::move(peers)}};
}

std::vector<std::string> names(const std::vector<PeerRow>& rows) {
  std::vector<std::string> out;
  for (const PeerRow& row : rows) out.push_back(row.peer.display_name);
  return out;
}

// A running daemon shows as connected only when its status has both a mesh id and the connected
// flag. Progress replaces the status text but leaves the detail text alone, as the last case
// shows.
TEST(Projection, StatusAndDetailTexts) {
  struct Case {
    MeshRunState state;
    std::optional<std::string> progress;
    std::string status;
    std::string detail;
  };
  const Case cases[] = {
      {MeshRunState{}, std::nullopt, "Stopped", "The mesh daemon is stopped. Press Start to reconnect."},
      {MeshRunState{MeshRunState::Connecting{}}, std::nullopt, "Connecting…", "Starting the mesh daemon…"},
      {MeshRunState{MeshRunState::Preparing{"Retrying soon"}}, std::nullopt, "Preparing mesh…", "Retrying soon"},
      {running(false, true), std::nullopt, "Reconnecting…", "Waiting for status from the mesh daemon…"},
      {running(true, false), std::nullopt, "Reconnecting…", "Waiting for status from the mesh daemon…"},
      {running(true, true), std::nullopt, "Connected", "Waiting for status from the mesh daemon…"},
      {MeshRunState{MeshRunState::Failed{"boom"}}, std::nullopt, "Connection error", "boom"},
      {MeshRunState{}, "Saving…", "Saving…", "The mesh daemon is stopped. Press Start to reconnect."},
  };
  for (const Case& c : cases) {
    MeshSnapshot entry;
    entry.run_state = c.state;
    entry.progress = c.progress;
    EXPECT_EQ(mesh_status_text(entry), c.status);
    EXPECT_EQ(mesh_detail_text(entry.run_state), c.detail);
  }
}

TEST(Projection, PeerRowsMergeMembersAndSort) {
  MeshSnapshot entry;
  entry.self_peer_id = "self";
  // Record z has no name of its own, so its row takes "zed" from the member list, while b keeps
  // the record's "bob" over the member's "Bob".
  entry.run_state = running(true, true, {peer("b", "bob", true), peer("a", "Alice", true), peer("z", "", false)});
  entry.members = MemberList{"m1", {member_row("self", "Me"), member_row("b", "Bob"), member_row("a", "Alice"),
                                    member_row("z", "zed"), member_row("y", "amy")}, std::nullopt, ""};
  std::vector<PeerRow> rows = mesh_peer_rows(entry);
  // The two online peers come first. Then amy, a member without a record, sorts by name among the
  // offline ones, and "self" gets no row.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Alice", "bob", "amy", "zed"}));
  EXPECT_FALSE(rows[2].status_known);
  EXPECT_TRUE(rows[3].status_known);
  EXPECT_TRUE(rows[0].member);

  // Without a running daemon there are no records, so the rows come from the members alone and b
  // now shows as "Bob".
  entry.run_state = MeshRunState{};
  EXPECT_EQ(names(mesh_peer_rows(entry)), (std::vector<std::string>{"Alice", "amy", "Bob", "zed"}));
  entry.members.reset();
  EXPECT_TRUE(mesh_peer_rows(entry).empty());

  // Being online outweighs the name: zed leads although it would sort last.
  entry.run_state = running(true, true, {peer("d", "Éva", false), peer("c", "ava", false), peer("e", "zed", true)});
  EXPECT_EQ(names(mesh_peer_rows(entry)), (std::vector<std::string>{"zed", "ava", "Éva"}));
  // Names as a person counts them.
  entry.run_state =
      running(true, true, {peer("f", "Device 10", true), peer("g", "device 2", true), peer("h", "Device 1", true)});
  // Runs of digits compare as numbers, so 2 comes before 10, and the lower-case "device 2" still
  // falls between its capitalised neighbours.
  EXPECT_EQ(names(mesh_peer_rows(entry)), (std::vector<std::string>{"Device 1", "device 2", "Device 10"}));
}

TEST(Projection, PairingMembersAndRecordsInOneOrderFindsWhatTheSearchFinds) {
  // Each case's records against the member list self, a, b, c: walked in
  // order where they agree, searched where they part.
  auto record = [](std::string id, int rtt) {
    // With no name in the record, a matching member's name decides the order. The rtt acts as a
    // tag that tells two records with the same id apart.
    control::PeerEntryWire row = peer(id, "", true);
    row.rtt_ms = static_cast<uint32_t>(rtt);
    return row;
  };
  struct Case {
    const char* what;
    std::vector<control::PeerEntryWire> records;
  };
  const Case cases[] = {
      {"the same order", {record("a", 1), record("b", 2), record("c", 3)}},
      {"another order", {record("b", 2), record("a", 1), record("c", 3)}},
      {"a member without a record", {record("a", 1), record("c", 3)}},
      {"a repeated record: the first counts", {record("a", 1), record("a", 9), record("b", 2), record("c", 3)}},
      {"a repeated record after the pairs", {record("a", 1), record("b", 2), record("c", 3), record("b", 9)}},
      {"self among the records", {record("self", 0), record("a", 1), record("b", 2), record("c", 3)}},
      {"more records than members", {record("a", 1), record("b", 2), record("c", 3), record("d", 4)}},
      {"no records", {}},
  };
  MeshSnapshot entry;
  entry.self_peer_id = "self";
  // Self stands between Ann and Bo but has no record in most cases, so pairing in order has to
  // step past it to match b with the second record.
  entry.members = MemberList{"m1", {member_row("a", "Ann"), member_row("self", "Me"), member_row("b", "Bo"),
                                    member_row("c", "Cy")}, std::nullopt, ""};
  // Passing true to ordered_peer_rows below is a promise that no id repeats, so the list has to
  // meet it first.
  ASSERT_TRUE(member_ids_unique(entry.members->members));
  auto shown = [](const std::vector<PeerRowSource>& rows) {
    std::vector<std::string> out;
    for (const PeerRowSource& row : rows) {
      // The id with the rtt shows which record a row was paired with; "none" marks a row made from
      // a member only.
      out.push_back(std::string(peer_row_id(row)) + ":" +
                    (row.record ? std::to_string(row.record->rtt_ms.value_or(0)) : std::string("none")));
    }
    return out;
  };
  for (const Case& c : cases) {
    entry.run_state = running(true, true, c.records);
    // Both calls have to agree on the order and on the chosen record. For the repeated a, taking
    // the later record would show a:9 instead of a:1.
    EXPECT_EQ(shown(ordered_peer_rows(entry, true)), shown(ordered_peer_rows(entry, false))) << c.what;
  }
  entry.run_state = running(true, true, cases[0].records);
  // Agreement alone would also hold if both calls were wrong in the same way, so one case is held
  // to a fixed result.
  EXPECT_EQ(shown(ordered_peer_rows(entry, true)), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
  // The repeated ids are not neighbours, so comparing adjacent members would miss them.
  EXPECT_FALSE(member_ids_unique({member_row("a", "Ann"), member_row("b", "Bo"), member_row("a", "Ann")}));
}

TEST(Projection, NameDefaults) {
  using O = std::optional<std::string>;
  // An empty string counts as absent, so the first non-empty candidate wins and the default
  // appears only when there is none.
  EXPECT_EQ(display_name_or_default(O(""), O(), O("")), "Your device");
  EXPECT_EQ(display_name_or_default(O(""), O(), O("third")), "third");
  EXPECT_EQ(mesh_name_or_default(O()), "My Mesh");
  EXPECT_EQ(mesh_name_or_default(O("")), "My Mesh");
  // Only the exact text "My mesh" is turned into the default. Other capitals or a trailing space
  // make it a name of its own, which is kept unchanged.
  EXPECT_EQ(mesh_name_or_default(O("My mesh")), "My Mesh");
  EXPECT_EQ(mesh_name_or_default(O("my mesh")), "my mesh");
  EXPECT_EQ(mesh_name_or_default(O("My mesh ")), "My mesh ");
}

TEST(Projection, ModelProjectionAndRestartPending) {
  ModelFixture fixture;
  AppModel model = fixture.make_model();
  // The config file has to be in place before the entry for "home" is added, since the mesh's
  // settings come from it.
  write_text(config::config_file_path(fixture.home()), peer_block("home", "m1", "pw"));
  ASSERT_EQ(add_mesh_entry(model, "home"), std::nullopt);
  update_state(model, [](ModelState& s) {
    s.selected_mesh_id = "home";
    s.find("home")->runtime.run_state = running(true, true);
  });
  // Installed after the setup updates, so the zero expected below speaks for the projection alone:
  // reading must not notify.
  NotifyCounter counter;
  counter.install(model);

  ModelProjection projection = model_projection(model);
  ASSERT_EQ(projection.meshes.size(), 1u);
  const MeshProjection& mesh = projection.meshes[0];
  EXPECT_EQ(mesh.display_name, "home");
  EXPECT_EQ(mesh.status_text, "Connected");
  EXPECT_TRUE(mesh.restart_pending);  // no launched snapshot yet
  EXPECT_EQ(projection.selected_mesh_id, "home");
  EXPECT_EQ(counter.count(), 0);
  EXPECT_EQ(own_peer_id(model.published_snapshot().meshes[0]), "self");

  // The fingerprint is computed inside the read callback, so a finished string leaves it and no
  // view of the stored password does.
  std::string fingerprint = read_state(model, [](const ModelState& s) {
    const MeshEntry& e = *s.find("home");
    return settings_fingerprint(e.settings.draft, e.settings.stored_password.view());
  });
  // SHA-256 has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(fingerprint.size(), 64u);
  // The entry keeps what the launched-settings file holds, as the model writes it.
  update_state(model, [&](ModelState& s) { s.find("home")->runtime.launched_fingerprint = fingerprint; });
  // Takes a new snapshot on each call; a projection held from before would not show later updates.
  const auto restart_pending_now = [&] { return project_mesh(model.published_snapshot().meshes[0]).restart_pending; };
  EXPECT_FALSE(restart_pending_now());

  // A pending password counts as a settings change even though the draft is untouched, so the
  // fingerprints no longer match.
  update_state(model, [](ModelState& s) { s.find("home")->settings.pending_password = SecretString("new"); });
  EXPECT_TRUE(restart_pending_now());

  OperationToken pending{77, 1};
  update_state(model, [&](ModelState& s) { s.pending_operations["home"] = PendingOperation{pending, nullptr}; });
  CollectedProjections collected = collect_mesh_projections(model);
  // The same token has to appear in the mesh's operation view and in the pending map, both keyed
  // by instance name.
  EXPECT_EQ(collected.operations.at("home").operation_id, pending);
  EXPECT_EQ(collected.pending.at("home"), pending);
  EXPECT_EQ(collected.projection.meshes.size(), 1u);
}

}  // namespace
}  // namespace corvanta::app
