/*
 * Derives an Ed25519 key from the stored seed through OpenSSL and turns bodies into signed feed
 * texts. The key is loaded from the seed again for each call that needs it, so no OpenSSL object
 * outlives a call. A feed goes through sign and then feed_text, which joins the encoded signature
 * and the body. An OpenSSL failure ends the process instead of reaching the caller.
 */
#include "core/update/testing/feed_signer.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/base/base64.hpp"
#include "core/update/feed.hpp"

namespace corvanta::update::testing {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "feed signer: %s failed\n", what);
  std::abort();
}

PkeyPtr private_key(const Seed& seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  if (!key) broken("loading the seed");
  return key;
}

}  // namespace

Ed25519Key FeedSigner::public_key() const {
  PkeyPtr key = private_key(seed_);
  Ed25519Key out;
  size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size())
    broken("reading the public key");
  return out;
}

std::string FeedSigner::public_key_base64() const { return base64_encode(public_key()); }

Ed25519Signature FeedSigner::sign(std::string_view message) const {
  PkeyPtr key = private_key(seed_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Ed25519Signature signature;
  size_t size = signature.size();
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes to
  // one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != signature.size())
    broken("signing");
  return signature;
}

std::string FeedSigner::feed(std::string_view body) const {
  // The domain line is signed but not written to the feed, so whoever verifies the text must put
  // it before the body again.
  std::string message(kFeedDomainLine);
  message.append(body);
  return feed_text(sign(message), body);
}

std::string feed_text(const Ed25519Signature& signature, std::string_view body) {
  std::string text = base64_encode(signature);
  text.push_back('\n');
  text.append(body);
  return text;
}

}  // namespace corvanta::update::testing
