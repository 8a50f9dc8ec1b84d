#include <gtest/gtest.h>

#include <string>

#include "core/base/base64.hpp"

namespace corvanta {
namespace {

std::optional<std::string> decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    EXPECT_EQ(decoded(encoded), plain) << encoded;
  }
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(decoded(base64_encode(all_bytes)), all_bytes);
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff")), "+/8=");
}

TEST(Base64, RefusesEveryNonCanonicalSpelling) {
  for (const char* text : {
           "Zg",         // padding left out
           "Zg=",        // padding cut short
           "Zh==",       // non-zero bits after the last byte
           "Zm9=",       // likewise with one "="
           "Zg==Zg==",   // padding inside the text
           "Z===",       // a lone symbol cannot hold a byte
           "====",       // nothing but padding
           "Zm9v\n",     // white space
           " Zm9v",      // white space before
           "Zm 9v",      // white space inside
           "Zm9-",       // URL-safe alphabet
           "Zm9_",
           "Zm=v",       // "=" before a symbol
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace corvanta
