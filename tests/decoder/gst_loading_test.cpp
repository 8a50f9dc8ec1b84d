#include "desktop/platform/decoder/gst_loading.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desktop/platform/decoder/gst_api.hpp"

namespace corvanta::viewer {
namespace {

using State = GstAvailability::State;

// Linux lists each file mapped into the process here, so a closed library shows as a missing path.
bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(path) != std::string::npos;
}

TEST(GstLoading, ThisMachineDecodesBothCodecsThroughLibav) {
  EXPECT_EQ(probe_decoder_support(), (DecoderSupport{true, true}));
  const auto& availability = gstreamer_availability();
  ASSERT_EQ(availability.state, State::Ready);
  EXPECT_EQ(&availability, &gstreamer_availability()) << "loaded once";
  auto api = gstreamer_for_decoder();
  ASSERT_TRUE(api);
  EXPECT_EQ(*choose_decoder_chain(**api, VideoCodec::H264), "h264parse ! avdec_h264 max-threads=1");
  EXPECT_EQ(*choose_decoder_chain(**api, VideoCodec::H265), "h265parse ! avdec_h265 max-threads=1");
}

TEST(GstLoading, AMissingLibraryClosesTheOnesAlreadyOpened) {
  ASSERT_FALSE(mapped(FAKE_GST_RUNTIME));
  // An acceptable version, so only the missing video library can cause the refusal.
  setenv("FAKE_GST_VERSION", "1.22.0", 1);
  const GstAvailability result = load_gstreamer(
      {.gstreamer = FAKE_GST_RUNTIME, .video = "libgstvideo-1.0-missing.so.0"});
  EXPECT_EQ(result.state, State::Unavailable);
  EXPECT_FALSE(result.api);
  EXPECT_FALSE(mapped(FAKE_GST_RUNTIME));
}

TEST(GstLoading, AMissingEntryPointMakesItUnavailable) {
  setenv("FAKE_GST_VERSION", "1.22.0", 1);
  // A C library in place of GLib has no g_error_free.
  const GstAvailability result = load_gstreamer({.gstreamer = FAKE_GST_RUNTIME, .glib = "libz.so.1"});
  EXPECT_EQ(result.state, State::Unavailable);
  EXPECT_FALSE(mapped(FAKE_GST_RUNTIME));
}

// Runs last: the loads it accepts keep the stand-in library mapped.
TEST(GstLoading, VersionAndInitialisationDecideTheOutcome) {
  // 1.19.99 and 1.20.0 lie on either side of the lowest accepted version, and 2.20.0 shows that
  // another major version is refused even with a high enough minor one.
  const struct {
    const char* version;
    bool init_fails;
    State state;
  } cases[] = {
      {"1.18.6", false, State::Unavailable},
      {"1.19.99", false, State::Unavailable},
      {"2.20.0", false, State::Unavailable},
      {"0.0.0", false, State::Unavailable},
      {"1.20.0", false, State::Ready},
      {"1.24.2", false, State::Ready},
      {"1.20.0", true, State::InitFailed},
  };
  for (const auto& c : cases) {
    setenv("FAKE_GST_VERSION", c.version, 1);
    if (c.init_fails)
      setenv("FAKE_GST_INIT_FAILS", "1", 1);
    else
      unsetenv("FAKE_GST_INIT_FAILS");
    const GstAvailability result = load_gstreamer({.gstreamer = FAKE_GST_RUNTIME});
    EXPECT_EQ(result.state, c.state) << c.version << (c.init_fails ? " init fails" : "");
    // A failed initialisation still hands out the API; only Unavailable comes without one.
    EXPECT_EQ(result.api != nullptr, c.state != State::Unavailable) << c.version;
  }
}

}  // namespace
}  // namespace corvanta::viewer
