#include "src/app/workflow/joined_peer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::app::workflow {
namespace {

TEST(JoinedPeerTest, TheFirstMemberTheReportedIdNamesAndNobodyWithoutAnId) {
  const std::vector<std::string> peers = {"padpad", "padlock", "phone", "pad"};
  struct Case {
    std::string reported;
    const char* expected;  // nullptr: nobody
  } cases[] = {
      {"", nullptr},          // a step without an id
      {"padl", "padlock"},    // a shortened id
      {"pa", "padpad"},       // the first of those it begins
      {"phone", "phone"},     // the whole id
      {"tablet", nullptr},    // not a member (yet)
  };
  for (const Case& c : cases) {
    const std::string* found = joined_peer(peers, c.reported, [](const std::string& id) -> std::string_view { return id; });
    if (c.expected) {
      ASSERT_NE(found, nullptr) << c.reported;
      EXPECT_EQ(*found, c.expected) << c.reported;
    } else {
      EXPECT_EQ(found, nullptr) << c.reported;
    }
  }
  EXPECT_EQ(joined_peer(std::vector<std::string>{}, "pad", [](const std::string& id) -> std::string_view { return id; }),
            nullptr);
}

}  // namespace
}  // namespace corvanta::app::workflow
