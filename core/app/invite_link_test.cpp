/*
 * Checks parse_invite_link through tables of links, one for accepted links and one for refusals.
 * The accepted ones pin down the endpoint, the decoding and which duplicate wins; the refusals pin
 * down the order of the checks.
 */
#include "core/app/invite_link.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

using LinkErrorKind = InviteLinkError::Kind;
// Starts with "&" so it can follow any query text; "n" and "h" are left for the tests to supply.
// After "h=" it makes h an empty value.
const std::string kKeys = "&k=abc234&t=xyz&g=mm";

TEST(InviteLink, ParsesTheLinkItsEndpointAndName) {
  auto link = parse_invite_link(" \nCORVANTA://Host.example:6800/?n=My+Mesh&h=h%201" + kKeys + "\n ");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->endpoint, "corvanta://Host.example/");
  EXPECT_EQ(link->mesh_name, "My Mesh");
  EXPECT_EQ(link->h_value, "h 1");
  EXPECT_EQ(link->text, "CORVANTA://Host.example:6800/?n=My+Mesh&h=h%201" + kKeys);

  EXPECT_EQ(parse_invite_link("corvanta://r:7000?n=a&h=" + kKeys)->endpoint, "corvanta://r:7000");

  struct Case {
    std::string n;
    std::string mesh_name;
  };
  // The last "n" wins and empty pieces are skipped. "%ff" decodes to a lone byte that is not
  // UTF-8, so the raw text stays.
  const Case names[] = {
      {"n=a&n=second", "second"}, {"&&n=x&&", "x"},      {"n", ""},         {"n=a%20b", "a b"},
      {"n=end%", "end%"},         {"n=a%zz+b", "a%zz b"}, {"n=%ff", "%ff"}, {"N=big&n=small", "small"},
  };
  for (const auto& c : names) {
    auto parsed = parse_invite_link("corvanta://r?h=" + kKeys + "&" + c.n);
    ASSERT_TRUE(parsed) << c.n;
    EXPECT_EQ(parsed->mesh_name, c.mesh_name) << c.n;
  }
  // "%61%62" becomes "ab" before the base32 check, which would refuse the percent signs.
  EXPECT_TRUE(parse_invite_link("corvanta://r?n=a&h=&k=%61%62&t=x&g=y"));
}

TEST(InviteLink, RefusalsNameTheFirstProblem) {
  struct Case {
    std::string text;
    InviteLinkError error;
  };
  // In the last row only the first "=" splits the piece, so t is "x=" and fails; g is bad too, but
  // t comes first in key order. "ab+c" fails because the plus has become a space.
  const Case cases[] = {
      {"corvanta:/", {LinkErrorKind::NotInviteLink}},
      {"https://r?n=a&h=" + kKeys, {LinkErrorKind::NotInviteLink}},
      {"corvanta://", {LinkErrorKind::MissingHost}},
      {"corvanta://?n=a", {LinkErrorKind::MissingHost}},
      {"corvanta:///path", {LinkErrorKind::MissingHost}},
      {"corvanta://r", {LinkErrorKind::MissingKey, 'n'}},
      {"corvanta://r?n=a&k=abc&t=x&g=y", {LinkErrorKind::MissingKey, 'h'}},
      {"corvanta://r?n=a&h=&k=abc&g=y", {LinkErrorKind::MissingKey, 't'}},
      {"corvanta://r?n=a&h=&k=ABC&t=x&g=y", {LinkErrorKind::InvalidKey, 'k'}},
      {"corvanta://r?n=a&h=&k=&t=x&g=y", {LinkErrorKind::InvalidKey, 'k'}},
      {"corvanta://r?n=a&h=&k=ab+c&t=x&g=y", {LinkErrorKind::InvalidKey, 'k'}},
      {"corvanta://r?n=a&h=&k=ab1&t=x&g=y", {LinkErrorKind::InvalidKey, 'k'}},
      {"corvanta://r?n=a&h=&k=abc&t=x=&g=Y", {LinkErrorKind::InvalidKey, 't'}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_invite_link(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvanta::app
