#pragma once
// Clips recorded by the stand-in daemon's desktop host, read back as the
// records a viewer would receive, and a loop that decodes them.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/decoder/gst_decoder.hpp"

namespace corvanta::viewer::testing {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
};

// Runs a program to its end with extra environment, collecting standard output.
ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

struct Clip {
  VideoFormatRecord format;
  std::vector<EncodedFrame> frames;
};

// `desktop record` with the given options (e.g. "--codec=h265",
// "--size=320x240") into a private directory; fails the test on error.
Clip record_clip(const std::vector<std::string>& options);
// Records a clip into `path` and returns nothing but the file.
void record_clip_file(const std::vector<std::string>& options, const std::string& path);
Clip read_clip(const std::string& path);

VideoStreamStamp stamp_for(const Clip& clip, const void* identity, uint64_t epoch = 1);

// What a decoded frame looked like; the frame itself is dropped at once so
// that its budget is free for the next one.
struct FrameSeen {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t stride = 0;
  size_t bytes = 0;
  FrameMetadata metadata;
  BudgetAmounts reserved;
  std::array<uint8_t, 4> first_pixel{};
};
FrameSeen describe(const DecodedFrame& frame);

struct DecodeRun {
  std::vector<FrameSeen> frames;
  std::optional<PullError> error;
};

// Pushes every frame (pulling while the decoder is busy) and pulls until as
// many frames came out or the time runs out.
DecodeRun decode_all(GstDecoder& decoder, const Clip& clip, const VideoStreamStamp& stamp,
                     std::chrono::milliseconds budget = std::chrono::seconds(20));

}  // namespace corvanta::viewer::testing
