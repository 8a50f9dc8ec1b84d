/*
 * Makes the keys and ids that stand for devices. A real identity is a fresh Ed25519 key whose DER
 * bytes later yield its peer id, while a simulated one hashes a seed text and has no key. Both ids
 * go through the same SHA-256 and base32 steps, so they have the same form.
 */
#include "sim/mesh/identity.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"

namespace corvanta::sim {

std::string base32_lower(std::string_view bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // At most 4 unread bits remain from the last byte, so 12 are in use at once and older ones may
    // shift out of the top.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // Left-over bits are padded with zeros on the right: "f" is 01100 110, giving m and then 11000,
  // which is y. A 32-byte digest leaves one bit after 51 characters, hence 52.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    std::abort();  // no randomness means no safe identity at all
  }
  return out;
}

std::string hex_lower(std::string_view bytes) { return hex::encode(bytes); }

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
}  // namespace

Expected<std::string, std::string> generate_identity_key() {
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return fail("could not generate an Ed25519 key");
  Pkey key(raw);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (info == nullptr) return fail("could not encode the identity key");
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which has to be freed below.
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return fail("could not encode the identity key");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  // Wipes the temporary copy of the private key before releasing it.
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

Expected<std::string, std::string> peer_id_from_key(std::string_view pkcs8_der) {
  const auto* data = reinterpret_cast<const unsigned char*>(pkcs8_der.data());
  // The decoder advances the pointer it is given, so it gets a local one. It accepts other key
  // types too, hence the Ed25519 test.
  Pkey key(d2i_AutoPrivateKey(nullptr, &data, static_cast<long>(pkcs8_der.size())));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail("identity.key is not an Ed25519 key");
  unsigned char public_key[32];
  std::size_t length = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &length) != 1 || length != 32) {
    return fail("identity.key has no public key");
  }
  auto digest = sha256(std::string_view(reinterpret_cast<char*>(public_key), 32));
  return base32_lower(std::string_view(reinterpret_cast<char*>(digest.data()), digest.size()));
}

std::string simulated_peer_id(std::string_view seed) {
  auto digest = sha256(seed);
  return base32_lower(std::string_view(reinterpret_cast<char*>(digest.data()), digest.size()));
}

}  // namespace corvanta::sim
