#pragma once
// Hexadecimal digits: reading one digit and writing bytes as two digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::hex {

enum class Case { Lower, Upper };

// The value of a digit of either case, or -1.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a lower-case digit, or -1: for formats that fix the case.
constexpr int lower_digit_value(char c) { return c >= 'A' && c <= 'F' ? -1 : digit_value(c); }

// Appends in place, so that no temporary copy of a secret byte is made.
inline void append_byte(std::string& out, uint8_t byte, Case letters = Case::Lower) {
  const char* digits = letters == Case::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

inline std::string encode(std::span<const uint8_t> bytes, Case letters = Case::Lower) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) append_byte(out, byte, letters);
  return out;
}

inline std::string encode(std::string_view bytes, Case letters = Case::Lower) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), letters);
}

// The bytes of an even number of digits of either case; none for anything else.
inline std::optional<std::string> decode(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = digit_value(digits[i]);
    int low = digit_value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace corvanta::hex
