#pragma once
// Access units arrive as 4-byte big-endian length-prefixed NAL units; the
// parsers take Annex B byte streams. The conversion keeps the length: each
// length field becomes the start code 00 00 00 01.

#include <cstdint>
#include <span>

#include "core/base/expected.hpp"
#include "desktop/core/wire_bytes.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

// Largest access unit the wire carries.
inline constexpr uint64_t kMaxAccessUnitBytes = 4194304;
// Largest parameter prefix, start codes included.
inline constexpr uint64_t kMaxParameterPrefixBytes = 4096;

// `InvalidData` unless the data is 1 to `max_bytes` (and at most 4 MiB) long
// and its non-zero lengths cover it exactly.
Expected<desktop::Bytes, DecoderError> convert_to_annex_b(std::span<const uint8_t> data, uint64_t max_bytes);

// The parameter sets, each behind a start code (VPS only when present), sent
// ahead of the first access unit of a pipeline. `InvalidData` when the sets
// and their start codes exceed 4096 bytes or `max_bytes`.
Expected<desktop::Bytes, DecoderError> parameter_prefix(const VideoFormatRecord& format, uint64_t max_bytes);

}  // namespace corvanta::viewer
