#pragma once
// Device identity of the stand-in daemon: an Ed25519 key in PKCS#8 DER form,
// and peer ids as the lower-case unpadded base32 of the SHA-256 of a public key.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"

namespace corvanta::sim {

// Lower-case RFC 4648 base32 without padding.
std::string base32_lower(std::string_view bytes);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

std::string random_bytes(std::size_t count);

std::string hex_lower(std::string_view bytes);

// A new Ed25519 private key as PKCS#8 DER.
Expected<std::string, std::string> generate_identity_key();

// The 52-character peer id of a PKCS#8 DER Ed25519 private key.
Expected<std::string, std::string> peer_id_from_key(std::string_view pkcs8_der);

// A stable 52-character peer id for a simulated device, derived from a seed text.
std::string simulated_peer_id(std::string_view seed);

}  // namespace corvanta::sim
