#pragma once
// `corvanta-sim desktop record`: a clip of records exactly as the simulated
// host frames them on the wire, for tests and benchmarks to replay.

#include <cstdint>
#include <string>

#include "core/base/expected.hpp"
#include "sim/desktop/records.hpp"

namespace corvanta::sim::desktop {

struct ClipOptions {
  bool audio = false;
  // Video: a description of one display of the clip's size, the format, then `frames` frames.
  Codec codec = Codec::H264;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint32_t fps = 30;
  std::uint64_t frames = 60;
  bool constrained_baseline = false;
  // Audio: the format, then 50 packets a second.
  std::uint64_t seconds = 1;
};

// Writes the clip to `fd`.
Expected<void, std::string> record_clip(const ClipOptions& options, int fd);

}  // namespace corvanta::sim::desktop
