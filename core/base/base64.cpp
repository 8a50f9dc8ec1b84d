/*
 * Encodes and strictly decodes base64. Encoding cuts three-byte groups into four symbols; decoding
 * looks each symbol up in a table derived from the same alphabet and gathers six bits at a time,
 * giving up at the first symbol or leftover bit that is not canonical.
 */
#include "core/base/base64.hpp"

#include <array>
#include <cstdint>

namespace corvanta {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_symbol_values() {
  std::array<int8_t, 256> values{};
  // Zero is the value of "A", so -1 marks the characters outside the alphabet.
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kSymbolValues = make_symbol_values();

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    // With one byte left, the second symbol's low four bits stay zero, as the decoder demands.
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // The size is a non-zero multiple of four here, so reading the second-last character stays in
  // range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  size_t symbols = text.size() - padding;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    int8_t value = kSymbolValues[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;  // includes a "=" before the final padding
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast drops bits of bytes already written, which remain higher up in the buffer.
      out.push_back(static_cast<unsigned char>(buffer >> bits));
    }
  }
  // Leftover bits (2 with one "=", 4 with two) must be zero to be canonical.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace corvanta
