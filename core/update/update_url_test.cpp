/*
 * Checks the URL rule from both sides, with accepted shapes that look odd and refused ones that
 * differ from a good URL in one detail, then checks the redirect limit.
 */
#include "core/update/update_url.hpp"

#include <gtest/gtest.h>

namespace corvanta::update {
namespace {

TEST(UpdateUrl, AcceptsPlainHttpsUrls) {
  // Empty segments and names of three dots pass because only segments exactly equal to one or two
  // dots are refused.
  for (const char* url : {
           "https://corvanta.test/downloads/linux-app/stable/x86_64/deb/feed",
           "https://corvanta.test/",                       // empty path
           "https://corvanta.test/downloads//a_b-C.deb",   // empty segment
           "https://cdn-1.example.test/.../a",             // three dots are a name
       }) {
    EXPECT_TRUE(check_update_url(url)) << url;
  }
}

TEST(UpdateUrl, RefusesEverythingElse) {
  // Scheme and host are compared without case folding, so uppercase fails in either. Colon, at
  // sign, brackets and backslash fail as host characters, while query, fragment, percent, tilde
  // and space fail in the path.
  for (const char* url : {
           "HTTPS://corvanta.test/a",
           "http://corvanta.test/a",
           "https://Corvanta.test/a",
           "https://corvanta.test:443/a",
           "https://user@corvanta.test/a",
           "https://corvanta.test",
           "https:///a",
           "https://corvanta.test/a?x=1",
           "https://corvanta.test/a#top",
           "https://corvanta.test/a%2e",
           "https://corvanta.test/~user",
           "https://corvanta.test/a b",
           "https://corvanta.test/downloads/../etc",
           "https://corvanta.test/downloads/./a",
           "https://corvanta.test/..",
           "https://.corvanta.test/a",
           "https://corvanta.test./a",
           "https://[::1]/a",
           "https://corvanta.test\\@evil/a",
       }) {
    EXPECT_FALSE(check_update_url(url)) << url;
  }
}

TEST(UpdateUrl, AllowsFourRedirectHops) {
  for (unsigned hop = 0; hop <= 4; ++hop) EXPECT_TRUE(allowed_hop("https://mirror.test/p.deb", hop)) << hop;
  // The URL is valid, so only the hop count refuses it; the next line reverses that with an
  // allowed count and a plain http URL.
  EXPECT_FALSE(allowed_hop("https://mirror.test/p.deb", 5));
  EXPECT_FALSE(allowed_hop("http://mirror.test/p.deb", 0));
}

}  // namespace
}  // namespace corvanta::update
