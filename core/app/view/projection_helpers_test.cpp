/*
 * Runs the projection helpers on plain local types, checking how rows are keyed and paired and how
 * one state numbering maps to another.
 */
#include "core/app/view/projection_helpers.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

struct Entry {
  std::string instance;
  int status;
  std::pair<int, int> own_pair;
  uint8_t flag;
};

using Row = MeshSummaryRow<std::string, std::pair<int, int>>;

Row project(const Entry& entry) {
  return Row{entry.instance, "status " + std::to_string(entry.status), entry.own_pair, entry.flag};
}

TEST(ProjectionHelpers, SummaryRowsAreKeyedAndTakeKnownPairs) {
  std::map<std::string, std::pair<int, int>> pairs{{"b", {7, 8}}};
  // An empty vector works because entries.front() stands only inside decltype and is not
  // evaluated.
  EXPECT_TRUE(mesh_summary_rows(std::vector<Entry>{}, pairs, project).empty());

  // Four entries give three rows: the second c overwrites the first, so status 4 remains, and b's
  // own {2, 2} gives way to {7, 8} from the map.
  std::vector<Entry> entries{{"c", 1, {1, 1}, 0}, {"b", 2, {2, 2}, 1}, {"a", 3, {3, 3}, 2}, {"c", 4, {4, 4}, 3}};
  auto rows = mesh_summary_rows(entries, pairs, project);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.begin()->first, "a");
  EXPECT_EQ(rows.at("a"), (Row{"a", "status 3", {3, 3}, 2}));
  EXPECT_EQ(rows.at("b"), (Row{"b", "status 2", {7, 8}, 1}));
  EXPECT_EQ(rows.at("c"), (Row{"c", "status 4", {4, 4}, 3}));
}

TEST(ProjectionHelpers, StateMapping) {
  using Source = SourceState<std::string>;
  using Projection = ProjectionState<std::string>;
  // The payload type is spelled out because nullopt gives template deduction nothing to work from.
  EXPECT_EQ(projection_state_map<std::string>(std::nullopt), (Projection{4, std::nullopt}));
  EXPECT_EQ(projection_state_map(std::optional<Source>(Source{0, nullptr})), (Projection{0, std::nullopt}));
  EXPECT_EQ(projection_state_map(std::optional<Source>(Source{1, nullptr})), (Projection{2, std::nullopt}));
  EXPECT_EQ(projection_state_map(std::optional<Source>(Source{2, nullptr})), (Projection{1, std::nullopt}));
  EXPECT_EQ(projection_state_map(std::optional<Source>(Source{3, std::make_unique<std::string>("payload")})),
            (Projection{3, "payload"}));
  // A state outside 0 to 3 takes the default branch and ends as 0.
  EXPECT_EQ(projection_state_map(std::optional<Source>(Source{9, nullptr})), (Projection{0, std::nullopt}));
}

}  // namespace
}  // namespace corvanta::app
