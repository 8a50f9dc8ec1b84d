#pragma once
// Signs update feeds in tests with an Ed25519 key made from a fixed 32-byte
// seed. Ed25519 signatures are deterministic, so a body always gives the same
// feed bytes.

#include <array>
#include <string>
#include <string_view>

#include "core/update/ed25519_strict.hpp"

namespace corvanta::update::testing {

using Seed = std::array<unsigned char, 32>;

// The seed of the tests' feed key; never a key any build trusts.
inline constexpr Seed kTestSeed = {
    0x74, 0x65, 0x73, 0x74, 0x2d, 0x66, 0x65, 0x65, 0x64, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31,
    0x9d, 0x41, 0x07, 0xc2, 0x5e, 0xa3, 0x18, 0x66, 0xf0, 0x2b, 0x93, 0xd4, 0x7a, 0x0c, 0xe5, 0x31,
};

class FeedSigner {
 public:
  explicit FeedSigner(const Seed& seed = kTestSeed) : seed_(seed) {}

  const Seed& seed() const { return seed_; }
  Ed25519Key public_key() const;
  std::string public_key_base64() const;
  Ed25519Signature sign(std::string_view message) const;

  // The whole feed text: base64 of the signature over the domain line and
  // the body, a line feed, then the body unchanged.
  std::string feed(std::string_view body) const;

 private:
  Seed seed_;
};

// A feed text from a signature and a body, for hand-made signatures.
std::string feed_text(const Ed25519Signature& signature, std::string_view body);

}  // namespace corvanta::update::testing
