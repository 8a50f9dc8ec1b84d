/*
 * Checks that the rows coming through `peer_rows_from` follow the listed ids, the own id and the
 * names, each changed in turn on one source object. The source keeps its last search between
 * calls, so the order of the steps matters: an expectation tests what the calls before it left
 * behind.
 */
#include "core/app/peer_name_source.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

struct Names final : PeerNameSource {
  std::shared_ptr<const PeerNames> names = std::make_shared<const PeerNames>();
  PeerNames peer_names() override { return *names; }
  // Gives the same pointer until a test replaces `names`, which is how an unchanged database looks
  // to the source.
  std::shared_ptr<const PeerNames> shared_peer_names() override { return names; }
};

std::vector<std::string> named(const std::vector<control::PeerEntryWire>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.peer_id + "=" + row.display_name);
  return out;
}

TEST(PeerNameSource, UnlistedRowsFollowEveryChangeOfTheListSelfAndNames) {
  auto source = std::make_shared<Names>();
  source->names = std::make_shared<const PeerNames>(PeerNames{{"a", "Ann"}, {"b", "Bo"}, {"self", "Me"}});
  PeerSource unlisted = peer_rows_from(source);
  std::vector<control::PeerEntryWire> listed{{.peer_id = "a"}};
  using Texts = std::vector<std::string>;
  EXPECT_EQ(named(unlisted(listed, "self")), Texts{"b=Bo"});
  // Same arguments again: a remembered answer must equal the searched one.
  EXPECT_EQ(named(unlisted(listed, "self")), Texts{"b=Bo"});
  listed.push_back({.peer_id = "b"});
  EXPECT_EQ(named(unlisted(listed, "self")), Texts{});
  // The same length with another id, and another own id.
  listed[1].peer_id = "c";
  EXPECT_EQ(named(unlisted(listed, "self")), Texts{"b=Bo"});
  // With "a" as the own id, "self" is an ordinary named peer and shows up.
  EXPECT_EQ(named(unlisted(listed, "a")), (Texts{"b=Bo", "self=Me"}));
  // New names (another database read) are searched again over the same list.
  source->names = std::make_shared<const PeerNames>(PeerNames{{"a", "Ann"}, {"d", "Di"}});
  EXPECT_EQ(named(unlisted(listed, "a")), Texts{"d=Di"});
  source->names = std::make_shared<const PeerNames>();
  EXPECT_EQ(named(unlisted(listed, "a")), Texts{});
}

}  // namespace
}  // namespace corvanta::app
