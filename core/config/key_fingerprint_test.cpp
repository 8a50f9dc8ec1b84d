/*
 * Covers peer id derivation, the framing of the digest, the memo between calls and the reading of
 * real key files. The expected values come from published Ed25519 test keys, so a change to the
 * derivation or framing shows up as a mismatch with a fixed string.
 */
#include "core/config/key_fingerprint.hpp"

#include <gtest/gtest.h>

#include "core/base/hex.hpp"
#include "core/config/config_test_support.hpp"

namespace corvanta::config {
namespace {

using testing::ConfigDir;

std::string from_hex(std::string_view digits) { return hex::decode(digits).value(); }

// The PKCS#8 DER form of the first Ed25519 test key of RFC 8032.
const std::string kPkcs8 = from_hex("302e020100300506032b657004220420") +
                           from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// base32 of the SHA-256 of that key's public half.
constexpr std::string_view kPeerId = "eh7ddx5bksrgcytl7bkai36se4nxx3klnk7elksyq57pi74xeg4q";

TEST(KeyFingerprint, PeerIdFromPkcs8Ed25519Only) {
  EXPECT_EQ(peer_id_from_pkcs8(kPkcs8), kPeerId);
  // One byte too many and one byte too few: the encoding has to fill the input exactly.
  EXPECT_EQ(peer_id_from_pkcs8(kPkcs8 + "x"), std::nullopt);
  EXPECT_EQ(peer_id_from_pkcs8(kPkcs8.substr(0, kPkcs8.size() - 1)), std::nullopt);
  EXPECT_EQ(peer_id_from_pkcs8("not a key"), std::nullopt);
  EXPECT_EQ(peer_id_from_pkcs8(""), std::nullopt);
}

// The second RFC 8032 test key.
const std::string kOtherPkcs8 = from_hex("302e020100300506032b657004220420") +
                                from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");

TEST(KeyFingerprint, EachKeyKeepsItsOwnPeerIdWhenFingerprintedInTurn) {
  const std::optional<std::string> other_id = peer_id_from_pkcs8(kOtherPkcs8);
  ASSERT_TRUE(other_id);
  ASSERT_NE(*other_id, kPeerId);
  // The second round starts with the memo holding the "not a key" entry, whose peer id is absent,
  // because the call without an identity key leaves the memo alone. A stale hit would return that
  // absent id for kPkcs8.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(fingerprint_key_contents(kPkcs8, std::nullopt).peer_id, kPeerId);
    EXPECT_EQ(fingerprint_key_contents(kPkcs8, std::string("n")).peer_id, kPeerId);
    EXPECT_EQ(fingerprint_key_contents(kOtherPkcs8, std::string("n")).peer_id, other_id);
    EXPECT_EQ(fingerprint_key_contents(std::string("not a key"), std::string("n")).peer_id, std::nullopt);
    EXPECT_EQ(fingerprint_key_contents(std::nullopt, std::string("n")).peer_id, std::nullopt);
  }
}

TEST(KeyFingerprint, DigestFramesNamesPresenceAndLength) {
  // The hashed bytes are "identity.key", 00, "noise_static.key", 01, the length 3 in eight
  // little-endian bytes, then "abc". Changing any part of that layout changes the expected digest.
  KeyFingerprint fingerprint = fingerprint_key_contents(std::nullopt, std::string("abc"));
  EXPECT_EQ(hex::encode(fingerprint.digest), "d13cd873c310693db9e06f6e7c21703f8ffc0138b638f1ffd451a5aa91ca2dde");
  EXPECT_EQ(fingerprint.peer_id, std::nullopt);
  // An empty key file and an absent one both give no peer id, so only the presence byte and length
  // tell them apart.
  EXPECT_NE(fingerprint_key_contents(std::string(), std::nullopt), fingerprint_key_contents(std::nullopt, std::nullopt));
}

TEST(KeyFingerprint, ReadsTheInstanceKeyFiles) {
  ConfigDir dir;
  auto missing = key_files_fingerprint(dir.context());
  ASSERT_TRUE(missing);
  // No key file has been written yet, and that counts as a fingerprint of two absent keys, not as
  // an error.
  EXPECT_EQ(*missing, fingerprint_key_contents(std::nullopt, std::nullopt));

  std::filesystem::path instance = dir.root() / "peer" / "home";
  dir.write(instance / "identity.key", kPkcs8);
  auto with_key = key_files_fingerprint(dir.context());
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->peer_id, kPeerId);
  EXPECT_EQ(*with_key, fingerprint_key_contents(kPkcs8, std::nullopt));

  dir.write(instance / "noise_static.key", "n");
  // The identity key and its peer id stay the same here; the digest alone makes the fingerprints
  // differ.
  EXPECT_NE(*key_files_fingerprint(dir.context()), *with_key);

  // One byte over the bound must fail the whole call instead of being hashed in truncated form.
  dir.write(instance / "noise_static.key", std::string(kKeyFileBound + 1, 'x'));
  auto too_big = key_files_fingerprint(dir.context());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, ConfigError::Kind::Io);

  // A key file planted as a link is not followed.
  std::filesystem::remove(instance / "noise_static.key");
  // The link points at a readable key file in the same directory, so the failure comes from the
  // link itself and not from a dangling target.
  std::filesystem::create_symlink("identity.key", instance / "noise_static.key");
  EXPECT_FALSE(key_files_fingerprint(dir.context()));
}

}  // namespace
}  // namespace corvanta::config
