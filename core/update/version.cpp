/*
 * Turns dotted text into a Version and back. parse_version splits at the dots first, then
 * parse_piece checks each piece against its own maximum, so one bad piece rejects the whole text.
 */
#include "core/update/version.hpp"

#include <array>

namespace corvanta::update {
namespace {

std::optional<uint32_t> parse_piece(std::string_view piece, uint32_t max) {
  // Five digits are enough for the largest maximum, 65535, and keep the sum below at 99999 or
  // less, so it cannot overflow uint32_t.
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
  uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Version> parse_version(std::string_view text) {
  std::array<std::string_view, 3> pieces;
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (count == pieces.size()) return std::nullopt;
    pieces[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return std::nullopt;
  auto major = parse_piece(pieces[0], 255);
  auto minor = parse_piece(pieces[1], 255);
  auto patch = parse_piece(pieces[2], 65535);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

}  // namespace corvanta::update
