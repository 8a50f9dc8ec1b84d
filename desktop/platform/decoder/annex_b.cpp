/*
 * Rewrites length-prefixed access units and separately stored parameter sets as start-code byte
 * streams for a decoder's parser. The access unit is patched in place on a full copy, while the
 * parameter sets are joined into a new buffer. Both functions refuse oversized input before they
 * allocate.
 */
#include "desktop/platform/decoder/annex_b.hpp"

#include <algorithm>
#include <array>

namespace corvanta::viewer {

namespace {

constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};

void append(desktop::Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

Expected<desktop::Bytes, DecoderError> convert_to_annex_b(std::span<const uint8_t> data, uint64_t max_bytes) {
  if (data.empty() || data.size() > max_bytes || data.size() > kMaxAccessUnitBytes)
    return std::unexpected(DecoderError::InvalidData);
  desktop::Bytes out(data.begin(), data.end());
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return std::unexpected(DecoderError::InvalidData);
    const uint64_t length = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) |
                            (uint64_t{data[at + 2]} << 8) | uint64_t{data[at + 3]};
    // At least four bytes remain here, so the subtraction cannot wrap. With 00 00 00 02 65 88 00
    // 00 00 01 41, length 2 fits the 7 bytes left and moves `at` to 6; length 1 then fits exactly
    // and ends the loop at 11.
    if (length == 0 || length > data.size() - at - 4) return std::unexpected(DecoderError::InvalidData);
    std::copy(kStartCode.begin(), kStartCode.end(), out.begin() + static_cast<ptrdiff_t>(at));
    at += 4 + length;
  }
  return out;
}

Expected<desktop::Bytes, DecoderError> parameter_prefix(const VideoFormatRecord& format, uint64_t max_bytes) {
  // The 12 is three start codes, counted even when the VPS is absent, so the sets themselves may
  // total 4084 bytes at most.
  const uint64_t total = uint64_t{format.vps.size()} + format.sps.size() + format.pps.size() + 12;
  if (total > kMaxParameterPrefixBytes || total > max_bytes) return std::unexpected(DecoderError::InvalidData);
  desktop::Bytes prefix;
  prefix.reserve(total);
  for (const auto* set : {&format.vps, &format.sps, &format.pps}) {
    // Just the VPS may be missing. An empty SPS or PPS would leave a bare start code here;
    // build_decode_pipeline refuses such formats beforehand.
    if (set == &format.vps && set->empty()) continue;
    append(prefix, kStartCode);
    append(prefix, *set);
  }
  return prefix;
}

}  // namespace corvanta::viewer
