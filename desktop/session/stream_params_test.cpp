/*
 * Checks the stream parameter functions mostly through tables of inputs and expected results,
 * chosen around the points where a rule changes: the longest-side limit, even rounding, the dot
 * before the service domain, the bitrate bounds and the relay cap. Failure messages print the
 * inputs, because the rows have no names of their own.
 */
#include "desktop/session/stream_params.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvanta::viewer {
namespace {

// The same size appears with different scale factors to separate the two paths: 1001x701 keeps its
// odd sides at scale 200 but loses a pixel each way at 100.
TEST(ViewportSize, FitsLongestSideAndPicksScale) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double w, h, reserved, scale;
    std::optional<ViewerViewport> want;
  };
  // The 1001.9x741.5 row fixes the order of steps: 741.5 - 40 is 701.5, floored to 701, then made
  // even as 700. The last rows cover zero, negative and non-finite input, which must give no
  // viewport.
  const Case cases[] = {
      {1920, 1080, 0, 2, ViewerViewport{1920, 1080, 200}},
      {1920, 1080, 0, 1, ViewerViewport{1920, 1080, 100}},
      {2560, 1440, 0, 2, ViewerViewport{2560, 1440, 100}},  // doubled side too long
      {5000, 1000, 0, 1, ViewerViewport{3840, 768, 100}},
      {1000, 5000, 0, 2, ViewerViewport{768, 3840, 100}},
      {1001, 701, 0, 1, ViewerViewport{1000, 700, 100}},
      {1001, 701, 0, 2, ViewerViewport{1001, 701, 200}},
      {1001.9, 741.5, 40, 1, ViewerViewport{1000, 700, 100}},  // reserved height comes off first
      {800, 600, 600, 1, std::nullopt},
      {1, 1, 0, 1, std::nullopt},  // even rounding leaves nothing
      {1, 1, 0, 2, ViewerViewport{1, 1, 200}},
      {0, 600, 0, 1, std::nullopt},
      {800, -1, 0, 1, std::nullopt},
      {800, 600, -1, 1, std::nullopt},
      {800, 600, 0, 0, std::nullopt},
      {kNan, 600, 0, 1, std::nullopt},
      {800, kInf, 0, 1, std::nullopt},
      {800, 600, 0, kNan, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewer_viewport_size(c.w, c.h, c.reserved, c.scale), c.want)
        << c.w << "x" << c.h << " reserved " << c.reserved << " scale " << c.scale;
  }
}

// The service domain is fixed to "d.test" here, so the result does not depend on how the build was
// configured.
TEST(RelayClassOf, NormalisesTheHostBeforeMatchingTheServiceDomain) {
  struct Case {
    std::optional<std::string_view> relay;
    RelayClass want;
  };
  // "://", "" and "." each reduce to an empty host, which is still a relay and so must not be
  // classed as Direct.
  const Case cases[] = {
      {std::nullopt, RelayClass::Direct},
      {"d.test", RelayClass::ServiceRelay},
      {"D.TEST", RelayClass::ServiceRelay},
      {"https://Relay-3.D.Test.:443/path", RelayClass::ServiceRelay},
      {"eu.relay.d.test", RelayClass::ServiceRelay},
      {"relay.d.test:8443", RelayClass::ServiceRelay},
      {"notd.test", RelayClass::Relayed},  // a suffix without the dot is another domain
      {"d.test.example", RelayClass::Relayed},
      {"other.example", RelayClass::Relayed},
      {"://", RelayClass::Relayed},
      {"", RelayClass::Relayed},
      {".", RelayClass::Relayed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_relay_host(c.relay, "d.test"), c.want) << c.relay.value_or("<none>");
  }
  // Without a configured domain nothing is the service relay.
  EXPECT_EQ(classify_relay_host(std::string_view("d.test"), ""), RelayClass::Relayed);
  // A missing relay is Direct before the domain is looked at.
  EXPECT_EQ(classify_relay_host(std::nullopt, ""), RelayClass::Direct);
}

TEST(StreamBitrate, ScalesWithAreaRootAndFrameRateWithinBounds) {
  struct Case {
    uint32_t w, h;
    uint8_t fps;
    uint32_t want;
  };
  // Two rows reach the bounds by calculation: 160x90 at 1 fps works out to about 22 and is raised
  // to 250, while 3840x2160 at 255 fps gives 136000 and is cut to 40000. A zero frame rate or side
  // takes the early return with 250.
  const Case cases[] = {
      {1920, 1080, 30, 8000}, {1920, 1080, 60, 16000}, {3840, 2160, 60, 32000}, {160, 90, 1, 250},
      {3840, 2160, 255, 40000}, {1920, 1080, 0, 250}, {0, 1080, 30, 250}, {1280, 720, 30, 5333},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_bitrate_kbps(c.w, c.h, c.fps), c.want) << c.w << "x" << c.h << "@" << int(c.fps);
  }
}

// One display with three relay classes isolates the relay's effect: both relayed classes get 30
// fps and 8000, and only the service relay is then cut to 3000.
TEST(StreamRequest, FrameRateFollowsTheRelayAndOnlyTheServiceRelayIsCapped) {
  const HostDisplay display{1920, 1080, 1.0f};
  EXPECT_EQ(stream_request(Quality::Native, display, RelayClass::ServiceRelay), (StreamRequest{1920, 1080, 30, 3000}));
  EXPECT_EQ(stream_request(Quality::Native, display, RelayClass::Relayed), (StreamRequest{1920, 1080, 30, 8000}));
  EXPECT_EQ(stream_request(Quality::Native, display, RelayClass::Direct), (StreamRequest{1920, 1080, 60, 16000}));
  // Below the cap the service relay keeps the computed rate.
  const HostDisplay small{640, 360, 1.0f};
  // 640x360 has a third of the 1080p area root, so the rate is about 2667 and stays under the cap.
  EXPECT_EQ(stream_request(Quality::Native, small, RelayClass::ServiceRelay).bitrate, stream_bitrate_kbps(640, 360, 30));
}

// Setting one input at a time catches swapped bits, which the case with all inputs set could not
// show.
TEST(StartFlags, SetsEachBitFromItsInput) {
  EXPECT_EQ(start_record_flags({}), 0x81);
  EXPECT_EQ(start_record_flags({true, true, true, true, true}), 0xFB);
  EXPECT_EQ(start_record_flags({.show_cursor = true}), 0x83);
  EXPECT_EQ(start_record_flags({.h265_allowed = true}), 0x89);
  EXPECT_EQ(start_record_flags({.settings_audio = true}), 0x91);
  EXPECT_EQ(start_record_flags({.audio_requested = true}), 0xA1);
  EXPECT_EQ(start_record_flags({.audio_flag = true}), 0xC1);
}

}  // namespace
}  // namespace corvanta::viewer
