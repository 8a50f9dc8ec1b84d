/*
 * Runs file_uri_to_path over a table of accepted and refused URIs.
 */
#include "src/platform/desktop/file_uri.hpp"

#include <gtest/gtest.h>

namespace corvanta::platform::desktop {
namespace {

TEST(FileUri, ToPath) {
  // An empty optional marks a URI that must be refused; the expected paths hold raw decoded bytes,
  // so %C3%A9 is the two bytes C3 A9.
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/Export%20Files", "/home/u/Export Files"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9"},
      {"file://server/x", std::nullopt},
      {"smb://srv/x", std::nullopt},
      {"file://", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%FF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_uri_to_path(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace corvanta::platform::desktop
