#include "src/platform/process/secret_mask.hpp"

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

struct Case {
  const char* name;
  std::string capture;
  std::string payload;
  bool tail_allowed;
  std::string expected;
};

TEST(SecretMask, MasksTheLinkAndItsSecretParts) {
  const std::string link = "corvanta://join?n=Office&k=ab%2Fc d&t=x+y#frag";
  const std::string stars(link.size(), '*');
  for (const Case& c : std::initializer_list<Case>{
           {"whole link", "got " + link + "\n", link, false, "got " + stars + "\n"},
           {"payload whitespace is trimmed", "got " + link, "  " + link + "\n", false, "got " + stars},
           {"query values, n stays readable", "n=Office k=ab%2Fc d", link, false, "n=Office k=********"},
           {"decoded value", "key ab/c d", link, false, "key ******"},
           {"decoded value re-encoded", "key ab%2fc+d t=x y", link, false, "key ******** t=***"},
           {"fragment", "#frag", link, false, "#****"},
           {"cut whole link always counts", "echo corvanta://jo", link, false, "echo *************"},
           {"cut value only with tail allowed", "key ab%2", link, false, "key ab%2"},
           {"cut value with tail allowed", "key ab%2", link, true, "key ****"},
           {"cut fragment with tail allowed", "end fr", link, true, "end **"},
           {"nothing to mask", "peer up", link, true, "peer up"},
           {"empty payload", "peer up", "   ", true, "peer up"},
       }) {
    std::string capture = c.capture;
    mask_secret_input(capture, c.payload, c.tail_allowed);
    EXPECT_EQ(capture, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvanta::platform
