#include "core/update/ed25519_strict.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "core/update/testing/feed_signer.hpp"

namespace corvanta::update {
namespace {

using Bytes32 = std::array<unsigned char, 32>;

Bytes32 hex32(std::string_view hex) {
  Bytes32 out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

Ed25519Signature signature_of(const Bytes32& r, const Bytes32& s) {
  Ed25519Signature signature;
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

// The library's own check, without the strict rule, to show a vector is one
// only a lax verifier accepts.
bool library_accepts(const Ed25519Key& key, std::string_view message, const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return pkey && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Little-endian 32 bytes <-> big numbers, for crafting scalars.
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr from_le(const unsigned char* bytes, size_t size) { return {BN_lebin2bn(bytes, static_cast<int>(size), nullptr), &BN_free}; }
Bytes32 to_le(const BIGNUM* n) {
  Bytes32 out{};
  BN_bn2lebinpad(n, out.data(), static_cast<int>(out.size()));
  return out;
}

BnPtr group_order() {
  BIGNUM* l = nullptr;
  BN_dec2bn(&l, "7237005577332262213973186563042994240857116359379907606001950938285454250989");
  return {l, &BN_free};
}

std::array<unsigned char, 64> sha512(std::string_view data) {
  std::array<unsigned char, 64> digest;
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha512(), nullptr);
  return digest;
}

const Bytes32 kIdentity = hex32("0100000000000000000000000000000000000000000000000000000000000000");

TEST(Ed25519Strict, AcceptsTheFirstRfc8032Vector) {
  testing::FeedSigner signer(hex32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(signer.public_key(), hex32("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  Ed25519Signature expected = signature_of(hex32("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"),
                                           hex32("5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_EQ(signer.sign(""), expected);
  EXPECT_TRUE(ed25519_verify_strict(signer.public_key(), "", expected));
  EXPECT_FALSE(ed25519_verify_strict(signer.public_key(), "x", expected));
}

TEST(Ed25519Strict, RefusesTheIdentityKeyForgery) {
  // Identity as key, identity as R, s = 0: [0]B - [k]O is the identity for
  // every message, so the cofactorless equation holds.
  Ed25519Signature forged = signature_of(kIdentity, Bytes32{});
  ASSERT_TRUE(library_accepts(kIdentity, "any message", forged));
  EXPECT_FALSE(ed25519_verify_strict(kIdentity, "any message", forged));
}

TEST(Ed25519Strict, RefusesASmallOrderCommitmentUnderARealKey) {
  // With the private scalar a, s = k·a makes [s]B - [k]A the identity, which
  // equals an identity R: a signature the holder can make without the usual
  // nonce, for any message.
  testing::FeedSigner signer;
  Ed25519Key key = signer.public_key();
  std::string message = "release";
  auto expanded = sha512(std::string_view(reinterpret_cast<const char*>(signer.seed().data()), 32));
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  BnPtr a = from_le(expanded.data(), 32);
  std::string hashed(kIdentity.begin(), kIdentity.end());
  hashed.append(key.begin(), key.end());
  hashed += message;
  auto k_digest = sha512(hashed);
  BnPtr k = from_le(k_digest.data(), 64);
  BnPtr l = group_order();
  BnPtr s(BN_new(), &BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  ASSERT_TRUE(BN_mod_mul(s.get(), k.get(), a.get(), l.get(), ctx.get()));
  Ed25519Signature crafted = signature_of(kIdentity, to_le(s.get()));

  ASSERT_TRUE(library_accepts(key, message, crafted));
  EXPECT_FALSE(ed25519_verify_strict(key, message, crafted));
}

TEST(Ed25519Strict, RefusesAScalarRaisedByTheGroupOrder) {
  testing::FeedSigner signer;
  Ed25519Signature signature = signer.sign("m");
  ASSERT_TRUE(ed25519_verify_strict(signer.public_key(), "m", signature));
  BnPtr s = from_le(signature.data() + 32, 32);
  BN_add(s.get(), s.get(), group_order().get());
  Bytes32 raised = to_le(s.get());
  std::copy(raised.begin(), raised.end(), signature.begin() + 32);
  EXPECT_FALSE(ed25519_verify_strict(signer.public_key(), "m", signature));

  EXPECT_FALSE(ed25519_scalar_canonical(hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")));
  EXPECT_TRUE(ed25519_scalar_canonical(hex32("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")));
}

TEST(Ed25519Strict, PointDecodingAndSmallOrder) {
  // The eight points of small order, each in its one canonical encoding.
  for (const char* hex : {
           "0100000000000000000000000000000000000000000000000000000000000000",  // identity
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
           "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
           "0000000000000000000000000000000000000000000000000000000000000080",
           "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
           "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       }) {
    EXPECT_TRUE(ed25519_point_decodes(hex32(hex))) << hex;
    EXPECT_TRUE(ed25519_small_order(hex32(hex))) << hex;
  }
  // Spellings only a lax decoder takes: y = p, y = p + 1 (the identity
  // again), and the identity with the sign bit of a negative x.
  for (const char* hex : {
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
           "0100000000000000000000000000000000000000000000000000000000000080",
       }) {
    EXPECT_FALSE(ed25519_point_decodes(hex32(hex))) << hex;
  }
  // The base point and a real key are of large order.
  Bytes32 base = hex32("5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_TRUE(ed25519_point_decodes(base));
  EXPECT_FALSE(ed25519_small_order(base));
  EXPECT_FALSE(ed25519_small_order(testing::FeedSigner().public_key()));
}

TEST(Ed25519Strict, SomeYValuesAreNotOnTheCurve) {
  // Roughly half of all y have no x; a decoder that never refuses is wrong.
  int refused = 0;
  for (unsigned char y = 2; y < 42; ++y) {
    Bytes32 encoding{};
    encoding[0] = y;
    if (!ed25519_point_decodes(encoding)) ++refused;
  }
  EXPECT_GT(refused, 5);
  EXPECT_LT(refused, 35);
}

}  // namespace
}  // namespace corvanta::update
