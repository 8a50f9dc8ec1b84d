// Writes a signed update feed for tests: the body from a file (or standard
// input) signed with the test key or a key made from a given seed.
//
//   corvanta-feed-sign [--seed HEX64] [--body FILE] [--out FILE]
//   corvanta-feed-sign [--seed HEX64] --public-key

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/testing/feed_signer.hpp"

namespace {

using corvanta::update::testing::FeedSigner;
using corvanta::update::testing::Seed;

// Builds each byte from two digits, high one first: "a7" gives 10, then 10 * 16 + 7 = 167.
// Upper-case digits are refused. The length tested must stay twice seed.size(), or digits would go
// unread or substr would run past the end.
std::optional<Seed> parse_seed(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Seed seed;
  for (size_t i = 0; i < seed.size(); ++i) {
    unsigned value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else return std::nullopt;
    }
    seed[i] = static_cast<unsigned char>(value);
  }
  return seed;
}

// The 2 becomes the exit status, which sets wrong arguments apart from the 1 used for failed
// reading or writing.
int usage() {
  std::fputs("usage: corvanta-feed-sign [--seed HEX64] [--body FILE] [--out FILE] | [--seed HEX64] --public-key\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Seed seed = corvanta::update::testing::kTestSeed;
  std::string body_path, out_path;
  bool print_key = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option that needs a value but comes last matches no branch and ends in the usage text.
    bool has_value = i + 1 < argc;
    if (arg == "--public-key") {
      print_key = true;
    } else if (arg == "--seed" && has_value) {
      auto parsed = parse_seed(argv[++i]);
      if (!parsed) return usage();
      seed = *parsed;
    } else if (arg == "--body" && has_value) {
      body_path = argv[++i];
    } else if (arg == "--out" && has_value) {
      out_path = argv[++i];
    } else {
      return usage();
    }
  }
  FeedSigner signer(seed);
  // Answers before a body is read, so asking for the key does not wait on standard input. Any
  // --body or --out is then ignored.
  if (print_key) {
    std::cout << signer.public_key_base64() << '\n';
    return 0;
  }
  std::string body;
  if (body_path.empty()) {
    // Stream buffer iterators take every byte as it is, whereas >> would skip white space.
    body.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(body_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "corvanta-feed-sign: cannot read %s\n", body_path.c_str());
      return 1;
    }
    body.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string feed = signer.feed(body);
  if (out_path.empty()) {
    std::cout.write(feed.data(), static_cast<std::streamsize>(feed.size()));
    // Output may sit in a buffer until now, so a failed write may only show at the flush.
    return std::cout.flush() ? 0 : 1;
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  // A failed open needs no test of its own: the stream is then already in a failed state, the
  // write does nothing, and the flush test below reports it.
  out.write(feed.data(), static_cast<std::streamsize>(feed.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "corvanta-feed-sign: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
