/*
 * Reduces an instance's two key files to one SHA-256 digest and, when the identity key decodes as
 * Ed25519, a peer id. key_files_fingerprint reads the files, passes their contents to
 * fingerprint_key_contents and wipes them afterwards. The hashing step looks in a process-wide
 * memo, guarded by its own mutex, before it decodes the private key.
 */
#include "core/config/key_fingerprint.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/base32.hpp"
#include "core/base/error.hpp"
#include "core/config/private_tree.hpp"

namespace corvanta::config {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Pkcs8Deleter {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

// Fetched once: an implicit fetch by name on every digest walks the
// provider tables under their locks.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

// One-shot hasher: construct, update as often as needed, then call finish once, since the context
// takes no more data after its final step. An OpenSSL failure aborts the process, so callers have
// no error to handle.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || !sha256_method() || EVP_DigestInit_ex(ctx_.get(), sha256_method(), nullptr) != 1) {
      abort_with("SHA-256 is unavailable");
    }
  }
  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) abort_with("SHA-256 update failed");
  }
  std::array<uint8_t, 32> finish() {
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1 || length != out.size()) {
      abort_with("SHA-256 final failed");
    }
    return out;
  }

 private:
  [[noreturn]] static void abort_with(const char* what) {
    std::fputs(what, stderr);
    std::abort();
  }
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

// One key file of the instance directory (absent when it or the directory is missing).
IoResult<std::optional<std::string>> read_key_file(const std::optional<PrivateDir>& dir, std::string_view name) {
  if (!dir) return std::nullopt;
  auto content = read_anchored_file(*dir, name, kKeyFileBound);
  if (!content) {
    // Absence is a normal result here; other failures, such as a file longer than kKeyFileBound,
    // are passed up as errors.
    if (content.error().not_found()) return std::nullopt;
    return io_fail(content.error());
  }
  return std::move(*content);
}

// The peer id last derived, by the digest of the key files it came from.
// The workflow fingerprints the same files on every refresh, and decoding
// the private key costs far more than reading and hashing it.
struct PeerIdMemo {
  std::mutex lock;
  std::optional<std::array<uint8_t, 32>> digest;
  std::optional<std::string> peer_id;
};

PeerIdMemo& peer_id_memo() {
  static PeerIdMemo* const memo = new PeerIdMemo;  // never destroyed: detached workers may still read it at exit
  return *memo;
}

}  // namespace

std::optional<std::string> peer_id_from_pkcs8(std::string_view der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i moves the cursor past the bytes it consumed. Requiring it to stop exactly at the end
  // rejects a valid key followed by extra bytes.
  if (!info || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return std::nullopt;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKCS82PKEY(info.get()));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  unsigned char public_key[32];
  // Holds the buffer size going in and the number of bytes written coming out.
  size_t length = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key, &length) != 1 || length != sizeof public_key) {
    return std::nullopt;
  }
  Sha256 sha;
  sha.update({reinterpret_cast<const char*>(public_key), length});
  std::array<uint8_t, 32> digest = sha.finish();
  return base32_lower_unpadded(digest);
}

KeyFingerprint fingerprint_key_contents(const std::optional<std::string>& identity_key,
                                        const std::optional<std::string>& noise_static_key) {
  Sha256 sha;
  // Feeds the name, then a 0 byte for an absent file, or a 1 byte, the length as eight
  // little-endian bytes and the content. "abc" is framed as 01 03 00 00 00 00 00 00 00 61 62 63.
  // An empty file therefore hashes differently from an absent one, and bytes can't shift from one
  // field to the next unnoticed.
  auto feed = [&](std::string_view name, const std::optional<std::string>& content) {
    sha.update(name);
    if (!content) {
      sha.update(std::string_view("\0", 1));
      return;
    }
    char length[9] = {1};
    uint64_t size = content->size();
    for (int i = 0; i < 8; ++i) length[1 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    sha.update({length, sizeof length});
    sha.update(*content);
  };
  feed("identity.key", identity_key);
  feed("noise_static.key", noise_static_key);
  KeyFingerprint fingerprint;
  fingerprint.digest = sha.finish();
  // Without an identity key there is no peer id to derive, and the memo keeps its previous entry.
  if (!identity_key) return fingerprint;
  PeerIdMemo& memo = peer_id_memo();
  {
    std::lock_guard guard(memo.lock);
    // The memo's digest starts empty, which equals no array, so the first call always decodes. The
    // digest covers both files, so a changed noise key also misses.
    if (memo.digest == fingerprint.digest) {
      fingerprint.peer_id = memo.peer_id;
      return fingerprint;
    }
  }
  // Decoding runs outside the lock. Two threads may both decode, but each stores its digest and
  // peer id under one lock, so the pair always matches. An absent id is remembered too, which
  // spares decoding an unusable key again.
  fingerprint.peer_id = peer_id_from_pkcs8(*identity_key);
  std::lock_guard guard(memo.lock);
  memo.digest = fingerprint.digest;
  memo.peer_id = fingerprint.peer_id;
  return fingerprint;
}

Expected<KeyFingerprint, ConfigError> key_files_fingerprint(const ConfigContext& context) {
  auto io = [&](const IoError& error) {
    return std::unexpected(ConfigError::io(context.config_path.string(), error.text()));
  };
  std::filesystem::path config_dir = context.config_path.parent_path();
  // A bare "config.toml" has an empty parent path; "." names the same directory in a form that can
  // be opened.
  if (config_dir.empty()) config_dir = ".";
  std::optional<PrivateDir> instance_dir;
  if (auto opened = open_private_tree(config_dir, std::filesystem::path("peer") / context.instance, false)) {
    instance_dir = std::move(*opened);
  } else if (!opened.error().not_found()) {
    return io(opened.error());
  }

  auto identity = read_key_file(instance_dir, "identity.key");
  if (!identity) return io(identity.error());
  auto noise = read_key_file(instance_dir, "noise_static.key");
  if (!noise) {
    // The identity key is already in memory at this point, so this early return has to wipe it as
    // well.
    if (*identity) OPENSSL_cleanse((*identity)->data(), (*identity)->size());
    return io(noise.error());
  }
  KeyFingerprint fingerprint = fingerprint_key_contents(*identity, *noise);
  for (auto* content : {&*identity, &*noise}) {
    if (*content) OPENSSL_cleanse((*content)->data(), (*content)->size());
  }
  return fingerprint;
}

}  // namespace corvanta::config
