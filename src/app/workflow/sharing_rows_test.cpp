/*
 * Builds whole projections from a two-mesh snapshot and a hand-set hosting entry, then checks the
 * words and the button on the home row. The one test walks a single state through several entries
 * for home: a request being sent, an unreadable status, an outcome awaiting confirmation, and last
 * a draft with desktop access off. Each new entry replaces the one before it, while the last check
 * reuses the entry already there.
 */
#include "src/app/workflow/sharing_rows.hpp"

#include <gtest/gtest.h>

#include "src/app/texts/hosting_test_values.hpp"
#include "src/app/workflow/projection_build.hpp"

namespace corvanta::app::workflow {
namespace {

using texts::hosting_samples::decoded_hosting;
using texts::hosting_samples::hosting_reply;

// The work mesh always shares with members, so a missing status on its row can only come from the
// missing hosting entry.
ModelSnapshot sharing_snapshot(AccessLevel home_desktop) {
  ModelSnapshot snapshot;
  for (const char* id : {"home", "work"}) {
    MeshSnapshot mesh;
    mesh.id = id;
    mesh.draft.desktop_access = std::string_view(id) == "home" ? home_desktop : AccessLevel::Member;
    snapshot.meshes.push_back(mesh);
  }
  return snapshot;
}

TEST(SharingRows, EachRowIsWordedFromItsEntryWhileItsDraftSharesTheDesktop) {
  WorkflowState state;
  // The entry holds both an outcome and a request in flight; the request in flight decides the
  // outcome text and disables the button.
  state.hosting["home"] = HostingEntry{.status = {decoded_hosting(hosting_reply()), 1, {}},
                                       .consent_reply = control::consent_reply::NoAnswer{},
                                       .consent_action = control::ConsentAction::AskAgain};
  const WorkflowProjection shared = build_projection(sharing_snapshot(AccessLevel::Admin), state, {});
  ASSERT_TRUE(shared.meshes[0].sharing);
  const texts::SharingStatus& home = *shared.meshes[0].sharing;
  EXPECT_EQ(home.status_text, "Sharing was declined on this computer.");
  EXPECT_EQ(home.outcome_text, texts::kSendingConsentText);
  ASSERT_EQ(home.buttons.size(), 1u);
  EXPECT_EQ(home.buttons[0].mesh_id, "home");
  EXPECT_EQ(home.buttons[0].disabled_reason, texts::kSendingConsentText);
  EXPECT_FALSE(shared.meshes[1].sharing);  // no hosting entry

  // The read error of the slot, and the awaited confirmation.
  state.hosting["home"] = HostingEntry{.consent_pending = {true, 2},
                                       .status = {std::nullopt, 1, "reply is not a status object"},
                                       .consent_reply = control::consent_reply::NoAnswer{}};
  const WorkflowProjection unreadable = build_projection(sharing_snapshot(AccessLevel::Member), state, {});
  EXPECT_EQ(unreadable.meshes[0].sharing->status_text,
            "Remote Desktop status could not be read. reply is not a status object");

  // No request is in flight here, only the marker, so the unanswered outcome shows and the button
  // waits for a status.
  state.hosting["home"] = HostingEntry{.consent_pending = {true, 2}, .status = {decoded_hosting(hosting_reply()), 1, {}},
                                       .consent_reply = control::consent_reply::NoAnswer{}};
  const WorkflowProjection awaiting = build_projection(sharing_snapshot(AccessLevel::Member), state, {});
  EXPECT_EQ(awaiting.meshes[0].sharing->outcome_text,
            "The request may have been applied. Checking the daemon's status before anything else is sent.");
  EXPECT_EQ(awaiting.meshes[0].sharing->buttons[0].disabled_reason, texts::kAwaitingConsentStatusText);

  // Desktop access off in the draft: nothing, whatever the daemon says.
  EXPECT_FALSE(build_projection(sharing_snapshot(AccessLevel::Off), state, {}).meshes[0].sharing);
}

}  // namespace
}  // namespace corvanta::app::workflow
