#pragma once
// The lease token: 32 random bytes, written as 64 lower-case hexadecimal
// digits, compared in time that depends only on the lengths.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "src/helper/protocol/record_reader.hpp"

namespace corvanta::helper::protocol {

struct LeaseToken {
  std::array<uint8_t, 32> bytes{};
};

// The 64 lower-case hexadecimal digits, high half of each byte first.
std::string token_text(const LeaseToken& token);

// A JSON string of exactly 64 digits 0-9 or a-f; anything else fails with
// "invalid lease token".
Expected<LeaseToken, DecodeError> parse_lease_token(const json::Value& value);

// Constant-time comparison of the stored token's text form with a presented
// text; a length mismatch is false without looking at the bytes.
bool tokens_equal(const LeaseToken& stored, std::string_view presented);

// The acknowledgement's comparison of two tokens: both written as JSON
// strings into fresh 128-byte buffers, compared in constant time, and both
// buffers wiped whatever the outcome.
bool ack_tokens_equal(const LeaseToken& expected, const LeaseToken& presented);

// Exclusive-or of every byte pair accumulated over the whole length.
bool constant_time_equal(std::string_view a, std::string_view b);

// Overwrites a buffer that held a secret; the compiler may not drop it.
void wipe(std::span<char> bytes);
void wipe(std::string& text);

// A lease or pending cleanup is keyed by (instance name, uid).
struct LeaseKey {
  std::string instance;
  uint32_t uid = 0;
};

bool lease_conflict(const LeaseKey& key, std::span<const LeaseKey> keys);

}  // namespace corvanta::helper::protocol
