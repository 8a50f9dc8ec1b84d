#include "src/helper/protocol/lease_token.hpp"

#include <cstring>

namespace corvanta::helper::protocol {

std::string token_text(const LeaseToken& token) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < token.bytes.size(); ++i) {
    text[2 * i] = kHex[token.bytes[i] >> 4];
    text[2 * i + 1] = kHex[token.bytes[i] & 0xF];
  }
  return text;
}

namespace {

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::expected<LeaseToken, DecodeError> parse_lease_token(const json::Value& value) {
  const std::string* text = value.as_string();
  if (!text || text->size() != 64) return std::unexpected("invalid lease token");
  LeaseToken token;
  for (size_t i = 0; i < token.bytes.size(); ++i) {
    int high = lower_hex_digit((*text)[2 * i]);
    int low = lower_hex_digit((*text)[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected("invalid lease token");
    token.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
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

void wipe(std::span<char> bytes) {
  if (bytes.empty()) return;
  std::memset(bytes.data(), 0, bytes.size());
  // Keeps the stores: the buffer is treated as read after the memset.
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

void wipe(std::string& text) { wipe(std::span<char>(text.data(), text.size())); }

bool lease_conflict(const LeaseKey& key, std::span<const LeaseKey> keys) {
  for (const LeaseKey& other : keys)
    if (other.uid == key.uid && other.instance == key.instance) return true;
  return false;
}

}  // namespace corvanta::helper::protocol
