// Run by the decoder tests in a process whose GStreamer registry leaves the
// libav plug-in out: prints what the probes answer, then decodes the clip
// named on the command line and prints the frames' sizes and sequences.

#include <cstdio>

#include "desktop/platform/decoder/gst_api.hpp"
#include "desktop/platform/decoder/gst_loading.hpp"
#include "tests/support/clip_fixture.hpp"

using namespace corvanta::viewer;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const DecoderSupport support = probe_decoder_support();
  std::printf("support %d %d\n", support.h264, support.h265);
  auto api = gstreamer_for_decoder();
  if (!api) return 1;
  const auto h264 = choose_decoder_chain(**api, VideoCodec::H264);
  const auto h265 = choose_decoder_chain(**api, VideoCodec::H265);
  std::printf("h264 %.*s\n", h264 ? int(h264->size()) : 4, h264 ? h264->data() : "none");
  std::printf("h265 %.*s\n", h265 ? int(h265->size()) : 4, h265 ? h265->data() : "none");

  const testing::Clip clip = testing::read_clip(argv[1]);
  auto decoder = GstDecoder::create(FrameBudget::create(kViewerDecoderLimits));
  if (!decoder) return 1;
  int identity = 0;
  const auto stamp = testing::stamp_for(clip, &identity);
  if (!(*decoder)->configure(clip.format, stamp, kViewerDecoderLimits)) return 1;
  const auto run = testing::decode_all(**decoder, clip, stamp);
  for (const auto& frame : run.frames)
    std::printf("frame %ux%u stride %llu sequence %llu\n", frame.width, frame.height,
                static_cast<unsigned long long>(frame.stride), static_cast<unsigned long long>(frame.metadata.sequence));
  std::fflush(stdout);
  return run.error ? 1 : 0;
}
