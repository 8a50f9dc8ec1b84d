/*
 * Writes SVG text as a percent-encoded URI and reads data URIs back into a media type and bytes.
 * parse_data_uri splits at the first comma, undoes the percent escapes of the body and, for
 * base64, hands the result to base64_decode. A bad escape or base64 character fails the whole
 * parse and yields no partial bytes.
 */
#include "vyx/protocol/data_uri.hpp"

#include <cstdint>

namespace vyx {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Two digits must follow: for "%4", i + 2 equals the size of 2 and decoding fails.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : in) {
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = base64_value(c);
    // Data after padding is refused, and so is white space, which has no base64 value.
    if (v < 0 || padding > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // After "TW" there are 12 bits: the upper 8 give 'M' and 4 wait for the next character. Old
    // bits shifted out of acc are already written.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Six bits left over mean a lone last character, too little for a byte. Two or four are the
  // normal rest of a short group, and its padding may be missing.
  if (padding > 2 || bits >= 6) return std::nullopt;
  return out;
}

}  // namespace

std::string svg_data_uri(std::string_view svg) {
  std::string out = "data:image/svg+xml,";
  out.reserve(out.size() + svg.size() * 3 / 2);
  // Unsigned, so bytes from 0x80 up still give kHex indices of 0 to 15.
  for (unsigned char c : svg) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == ' ' || c == '=' || c == '/' ||
                 c == ':' || c == ',' || c == ';' || c == '(' || c == ')' || c == '\'';
    if (plain && c != ' ') {
      out.push_back(static_cast<char>(c));
    } else {
      // Among others, '#' becomes %23, as a bare one would begin the URI's fragment.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::optional<DataUri> parse_data_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "data:";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // Setting bit 0x20 lowers ASCII letters and leaves ':' as it is, so "DATA:" matches too.
    if ((uri[i] | 0x20) != kScheme[i]) return std::nullopt;
  }
  uri.remove_prefix(kScheme.size());
  std::size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = uri.substr(0, comma);
  std::string_view body = uri.substr(comma + 1);
  bool base64 = false;
  constexpr std::string_view kBase64 = ";base64";
  // Parameters before the suffix stay in the media type: "image/png;x=1;base64" leaves
  // "image/png;x=1".
  if (header.size() >= kBase64.size() && header.substr(header.size() - kBase64.size()) == kBase64) {
    base64 = true;
    header.remove_suffix(kBase64.size());
  }
  DataUri out;
  out.media_type = header.empty() ? "text/plain;charset=US-ASCII" : std::string(header);
  std::optional<std::string> decoded = percent_decode(body);
  // Escapes go first, so a base64 body may spell '+' as %2B.
  if (decoded && base64) decoded = base64_decode(*decoded);
  if (!decoded) return std::nullopt;
  out.bytes = std::move(*decoded);
  return out;
}

}  // namespace vyx
