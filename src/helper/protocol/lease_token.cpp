/*
 * Turns lease tokens into text, reads them back, compares them and clears buffers that held them.
 * Both token comparisons build temporary text, run it through constant_time_equal() and wipe it
 * before returning. A separate check looks for a lease key already in a list.
 */
#include "src/helper/protocol/lease_token.hpp"

#include <cstring>

#include "core/base/hex.hpp"

namespace corvanta::helper::protocol {

namespace {

// Appends in place, so no temporary copy of the secret is left behind.
void append_token_text(std::string& out, const LeaseToken& token) {
  for (uint8_t byte : token.bytes) hex::append_byte(out, byte);
}

// The token as a JSON string in a buffer of 128 bytes that never grows.
std::string quoted_token(const LeaseToken& token) {
  std::string out;
  out.reserve(128);
  out.push_back('"');
  append_token_text(out, token);
  out.push_back('"');
  return out;
}

}  // namespace

std::string token_text(const LeaseToken& token) {
  std::string text;
  // Reserving all 64 digits first keeps the appends from reallocating, which would free an old
  // block with part of the token in it.
  text.reserve(64);
  append_token_text(text, token);
  return text;
}

Expected<LeaseToken, DecodeError> parse_lease_token(const json::Value& value) {
  const std::string* text = value.as_string();
  if (!text || text->size() != 64) return std::unexpected("invalid lease token");
  LeaseToken token;
  for (size_t i = 0; i < token.bytes.size(); ++i) {
    int high = hex::lower_digit_value((*text)[2 * i]);
    int low = hex::lower_digit_value((*text)[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected("invalid lease token");
    // The digits '1' and '2' give 1 << 4 | 2 = 0x12.
    token.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Volatile keeps the compiler from ending the loop early once a difference is found.
  volatile unsigned char accumulated = 0;
  for (size_t i = 0; i < a.size(); ++i)
    accumulated = accumulated | static_cast<unsigned char>(a[i] ^ b[i]);
  return accumulated == 0;
}

bool tokens_equal(const LeaseToken& stored, std::string_view presented) {
  std::string stored_text = token_text(stored);
  bool equal = constant_time_equal(stored_text, presented);
  wipe(stored_text);
  return equal;
}

bool ack_tokens_equal(const LeaseToken& expected, const LeaseToken& presented) {
  std::string a = quoted_token(expected);
  std::string b = quoted_token(presented);
  bool equal = constant_time_equal(a, b);
  wipe(a);
  wipe(b);
  return equal;
}

void wipe(std::span<char> bytes) {
  // An empty span may hold a null pointer, which memset must not be given.
  if (bytes.empty()) return;
  std::memset(bytes.data(), 0, bytes.size());
  // Keeps the stores: the buffer is treated as read after the memset.
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

void wipe(std::string& text) { wipe(std::span<char>(text.data(), text.size())); }

bool lease_conflict(const LeaseKey& key, std::span<const LeaseKey> keys) {
  // Both parts must match, so two users can each hold a lease with the same instance name.
  for (const LeaseKey& other : keys)
    if (other.uid == key.uid && other.instance == key.instance) return true;
  return false;
}

}  // namespace corvanta::helper::protocol
