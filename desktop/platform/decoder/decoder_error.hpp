#pragma once
// The decoder's failure codes are named with the stream's other codes.

#include "desktop/core/stream_codes.hpp"

namespace corvanta::viewer {

using desktop::decoder_code;
using desktop::DecoderError;
using desktop::kDecoderHealthy;

}  // namespace corvanta::viewer
