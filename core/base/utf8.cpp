#include "core/base/utf8.hpp"

namespace corvanta::utf8 {

size_t sequence_length(std::string_view bytes, size_t& bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return 0;
    unsigned char next = byte(i);
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    bad = i + 1;
  }
  return need;
}

bool is_valid(std::string_view bytes) {
  size_t bad = 0;
  while (!bytes.empty()) {
    size_t n = sequence_length(bytes, bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad = 0;
  while (!bytes.empty()) {
    size_t n = sequence_length(bytes, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t decode(std::string_view bytes, size_t length) {
  auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Length of the white-space character that ends `text`, or 0.
size_t trailing_white_space(std::string_view text) {
  for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    size_t bad = 0;
    if (sequence_length(tail, bad) == length) return is_white_space(decode(tail, length)) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    size_t bad = 0;
    size_t length = sequence_length(text, bad);
    if (length == 0 || !is_white_space(decode(text, length))) break;
    text.remove_prefix(length);
  }
  while (size_t length = trailing_white_space(text)) text.remove_suffix(length);
  return text;
}

}  // namespace corvanta::utf8
