#pragma once
// A fingerprint of an instance's key files, taken when settings are loaded
// and compared before they are saved, so that a save never lands on a
// membership that was replaced in between.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/config/config_error.hpp"
#include "core/config/config_file.hpp"

namespace corvanta::config {

struct KeyFingerprint {
  std::optional<std::string> peer_id;  // base32 of the SHA-256 of the Ed25519 public key
  std::array<uint8_t, 32> digest{};
  friend bool operator==(const KeyFingerprint&, const KeyFingerprint&) = default;
};

inline constexpr size_t kKeyFileBound = 4096;

// The contents of identity.key and noise_static.key, absent when missing.
KeyFingerprint fingerprint_key_contents(const std::optional<std::string>& identity_key,
                                        const std::optional<std::string>& noise_static_key);

// The peer id of a PKCS#8 DER Ed25519 private key, absent for anything else.
std::optional<std::string> peer_id_from_pkcs8(std::string_view der);

Expected<KeyFingerprint, ConfigError> key_files_fingerprint(const ConfigContext& context);

}  // namespace corvanta::config
