#pragma once
// Ed25519 verification under the strict rule: canonical scalar, canonical
// point encodings, no points of small order, cofactorless equation.
//
// The library check alone is laxer: it loads any 32 bytes as a public key and
// accepts, for instance, the identity point as key with the identity as R and
// s = 0 for every message. The checks here run before it.

#include <array>
#include <span>
#include <string_view>

namespace corvanta::update {

using Ed25519Key = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// True when the bytes are the canonical encoding of a curve point
// (y below p, x recovered, no negative zero).
bool ed25519_point_decodes(std::span<const unsigned char, 32> encoding);

// True when the encoding decodes to a point whose order divides 8.
bool ed25519_small_order(std::span<const unsigned char, 32> encoding);

// True when s is below the group order L.
bool ed25519_scalar_canonical(std::span<const unsigned char, 32> scalar);

bool ed25519_verify_strict(const Ed25519Key& key, std::string_view message, const Ed25519Signature& signature);

}  // namespace corvanta::update
