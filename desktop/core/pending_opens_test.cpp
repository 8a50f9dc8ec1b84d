/*
 * Exercises the table of waiting open requests through its three operations: adding against a
 * projection, taking by host, and pruning when the projection changes. Projections are built by
 * hand with `projection_of`, and the `details` text tells apart two requests for the same host.
 */
#include "desktop/core/pending_opens.hpp"

#include <gtest/gtest.h>

namespace corvanta::viewer {
namespace {

struct OpenRequest {
  HostKey host;
  std::string details;
};

OpenProjection projection_of(std::initializer_list<std::pair<const std::string, MeshIdentityPair>> meshes) {
  return OpenProjection{.meshes = std::map<std::string, MeshIdentityPair, std::less<>>(meshes)};
}

TEST(PendingOpens, AddsOnlyForShownMeshesWithinTheLimit) {
  PendingOpens<OpenRequest> table;
  OpenProjection projection = projection_of({{"home", {1, 2}}});
  EXPECT_FALSE(add_pending_open(table, OpenRequest{{"work", "p"}, ""}, projection));
  OpenProjection quitting = projection;
  quitting.quitting = true;
  EXPECT_FALSE(add_pending_open(table, OpenRequest{{"home", "p"}, ""}, quitting));
  // A default projection has no mesh map at all, which refuses like quitting does.
  EXPECT_FALSE(add_pending_open(table, OpenRequest{{"home", "p"}, ""}, OpenProjection{}));

  EXPECT_TRUE(add_pending_open(table, OpenRequest{{"home", "p"}, "first"}, projection));
  EXPECT_TRUE(add_pending_open(table, OpenRequest{{"home", "p"}, "second"}, projection));
  // "p" and "1" to "7" make eight entries, the limit. The repeated "p" returned true but took no
  // second slot.
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(add_pending_open(table, OpenRequest{{"home", std::to_string(i)}, ""}, projection));
  EXPECT_FALSE(add_pending_open(table, OpenRequest{{"home", "ninth"}, ""}, projection));

  auto taken = take_pending_open(table, {"home", "p"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->details, "first");
  EXPECT_FALSE(take_pending_open(table, {"home", "p"}));
}

TEST(PendingOpens, PruneDropsRequestsWhoseMeshWentAwayOrChanged) {
  PendingOpens<OpenRequest> table;
  OpenProjection before = projection_of({{"home", {1, 2}}, {"work", {3, 4}}, {"lab", {5, 6}}});
  for (const char* mesh : {"home", "work", "lab"}) ASSERT_TRUE(add_pending_open(table, OpenRequest{{mesh, "p"}, ""}, before));

  // "work" keeps its name but its second value goes from 4 to 5, and "lab" is gone, so only "home"
  // stays.
  prune_pending_opens(table, projection_of({{"home", {1, 2}}, {"work", {3, 5}}}));
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_TRUE(table.entries.contains({"home", "p"}));

  OpenProjection quitting = before;
  quitting.quitting = true;
  prune_pending_opens(table, quitting);
  EXPECT_TRUE(table.entries.empty());
}

}  // namespace
}  // namespace corvanta::viewer
