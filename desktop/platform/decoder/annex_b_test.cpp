/*
 * Pins the exact bytes that the access unit conversion and the parameter prefix produce, and the
 * exact text of the pipeline description. The malformed and oversized inputs sit close to the
 * limits, so a shifted bound shows up as a failure.
 */
#include "desktop/platform/decoder/annex_b.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/decoder/decode_pipeline.hpp"

namespace corvanta::viewer {
namespace {

using desktop::Bytes;

TEST(AnnexB, LengthFieldsBecomeStartCodes) {
  // The second NAL unit is one byte long, so its length field already equals a start code; the
  // visible change is in the first field, where 2 becomes 1.
  const Bytes au{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41};
  EXPECT_EQ(*convert_to_annex_b(au, 1000), (Bytes{0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}));
}

TEST(AnnexB, MalformedUnitsAreInvalid) {
  const struct {
    const char* what;
    Bytes data;
    uint64_t max;
  } cases[] = {
      {"empty", {}, 1000},
      {"two bytes left over", {0, 0, 0, 1, 0x41, 0, 0}, 1000},
      {"zero length", {0, 0, 0, 0, 0, 0, 0, 1, 0x41}, 1000},
      {"length past the end", {0, 0, 0, 3, 0x41, 0x42}, 1000},
      {"longer than the maximum", {0, 0, 0, 1, 0x41}, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_annex_b(c.data, c.max).error(), DecoderError::InvalidData) << c.what;
  EXPECT_EQ(convert_to_annex_b(Bytes(4194305, 0), UINT64_MAX).error(), DecoderError::InvalidData);
}

TEST(AnnexB, ParameterPrefixPutsEachSetBehindAStartCode) {
  // The VPS is left empty, so the output must begin with the SPS and not with a lone start code.
  VideoFormatRecord h264{.codec = 1, .sps = {0x67, 1}, .pps = {0x68}};
  EXPECT_EQ(*parameter_prefix(h264, 4096), (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}));
  VideoFormatRecord h265{.codec = 2, .vps = {0x40}, .sps = {0x42}, .pps = {0x44}};
  EXPECT_EQ(*parameter_prefix(h265, 4096), (Bytes{0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x42, 0, 0, 0, 1, 0x44}));
}

TEST(AnnexB, ParameterSetsUpTo4084BytesFit) {
  // 84 + 2000 + 2000 bytes of sets plus 12 of start codes make exactly 4096. An input limit of
  // 4095 is therefore one too small, and one more PPS byte gives 4097.
  VideoFormatRecord format{.codec = 2, .vps = Bytes(84, 1), .sps = Bytes(2000, 2), .pps = Bytes(2000, 3)};
  EXPECT_TRUE(parameter_prefix(format, 16777216));
  EXPECT_EQ(parameter_prefix(format, 4095).error(), DecoderError::InvalidData) << "the input limit bounds it too";
  format.pps.push_back(3);
  EXPECT_EQ(parameter_prefix(format, 16777216).error(), DecoderError::InvalidData);
}

TEST(DecodePipelineDescription, IsTheFixedTemplateWithTheLimits) {
  // Compared as a whole because GStreamer parses this text. The names `input` and `output` matter
  // in particular: build_decode_pipeline finds the source and the sink by them.
  EXPECT_EQ(decode_pipeline_description(kViewerDecoderLimits, VideoCodec::H264, "h264parse ! avdec_h264 max-threads=1"),
            "appsrc name=input format=time is-live=true block=false max-bytes=16777216 max-buffers=16 "
            "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! avdec_h264 max-threads=1 ! "
            "videoconvert ! video/x-raw,format=BGRA,colorimetry=sRGB ! appsink name=output sync=false "
            "max-buffers=1 drop=false enable-last-sample=false");
  // The chain is copied in unchecked, so "x" is enough to look at the caps alone.
  EXPECT_NE(decode_pipeline_description(kViewerDecoderLimits, VideoCodec::H265, "x").find("caps=video/x-h265,"),
            std::string::npos);
}

}  // namespace
}  // namespace corvanta::viewer
