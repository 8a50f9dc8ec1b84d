/*
 * Checks that a decoded frame becomes a GDK texture over its own pixels, and that the slot's count
 * and the budget follow the life of that texture. Each test builds a Session, whose frame() by
 * default makes frames that fit its 16 by 8 slot, and sends them through build_frame_texture.
 * Dropping the texture has to run the free function behind its bytes, so the counters are read
 * straight after.
 */
#include "desktop/platform/decoder/frame_texture.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstring>

namespace corvanta::viewer {
namespace {

// The wake callback captures this, so a Session must stay where it was built. Member order matters
// as well: the slot is created from the budget.
struct Session {
  int wakes = 0;
  std::shared_ptr<FrameBudget> budget = FrameBudget::create(
      kViewerDecoderLimits, std::make_shared<const std::function<void()>>([this] { ++wakes; }));
  std::shared_ptr<TextureSlot> slot = **create_texture_slot(budget, 16, 8);

  DecodedFrame frame(uint64_t stride = 64, uint32_t width = 16, uint32_t height = 8) {
    DecodedFrame f;
    f.pixels = PixelBuffer::allocate(stride * height);
    for (size_t i = 0; i < f.pixels.size; i += 4) std::memcpy(&f.pixels.data[i], "\x10\x20\x30\xff", 4);
    f.width = width;
    f.height = height;
    f.stride = stride;
    // Reserved in the same form process_sample uses for a frame it hands out, so dropping the
    // frame shows up in the budget's counters.
    f.reservation = **budget->reserve({1, f.pixels.size, 1, f.pixels.size});
    f.slot = slot;
    f.metadata.sequence = 7;
    return f;
  }
};

TEST(FrameTexture, WrapsTheFramePixelsAsBgra) {
  Session s;
  auto built = build_frame_texture(s.frame(), *s.budget);
  ASSERT_TRUE(std::holds_alternative<FrameTexture>(built));
  auto& texture = std::get<FrameTexture>(built);
  EXPECT_EQ(gdk_texture_get_width(texture.texture.get()), 16);
  EXPECT_EQ(gdk_texture_get_height(texture.texture.get()), 8);
  EXPECT_EQ(texture.metadata.sequence, 7u);
  // A row of 16 pixels is 64 bytes but counts as 256 in the staging part, which gives 2048; the
  // 512 bytes of pixels bring the estimate to 2560.
  EXPECT_EQ(texture.memory_estimate, 256u * 8 + 64 * 8);
  uint8_t pixel[4 * 16 * 8];
  gdk_texture_download(texture.texture.get(), pixel, 64);
  EXPECT_EQ(std::memcmp(pixel, "\x10\x20\x30\xff", 4), 0);
  EXPECT_EQ(s.slot->live_textures(), 1);
  EXPECT_EQ(s.budget->counters()->frames_a, 1u);

  texture.texture.reset();
  EXPECT_EQ(s.slot->live_textures(), 0);
  EXPECT_EQ(s.budget->counters()->frames_a, 0u) << "the frame's reservation went with the texture";
}

TEST(FrameTexture, AThirdLiveTextureIsBusyUntilOneIsFreed) {
  Session s;
  auto first = build_frame_texture(s.frame(), *s.budget);
  auto second = build_frame_texture(s.frame(), *s.budget);
  ASSERT_TRUE(std::holds_alternative<FrameTexture>(first));
  ASSERT_TRUE(std::holds_alternative<FrameTexture>(second));

  DecodedFrame third = s.frame();
  const uint8_t* pixels = third.pixels.data.get();
  // Arming lets one release call the wake callback. A busy answer releases nothing, so wakes stays
  // 0 until the first texture goes.
  s.budget->set_release_armed(true);
  auto busy = build_frame_texture(std::move(third), *s.budget);
  ASSERT_TRUE(std::holds_alternative<TextureBusy>(busy));
  DecodedFrame back = std::move(std::get<TextureBusy>(busy).frame);
  EXPECT_EQ(back.pixels.data.get(), pixels) << "handed back unchanged";
  EXPECT_TRUE(back.reservation.has_value());

  EXPECT_EQ(s.wakes, 0);
  std::get<FrameTexture>(first).texture.reset();
  EXPECT_EQ(s.wakes, 1);
  std::get<FrameTexture>(second).texture.reset();
  EXPECT_EQ(s.wakes, 1) << "not re-armed";

  EXPECT_TRUE(std::holds_alternative<FrameTexture>(build_frame_texture(std::move(back), *s.budget)));
}

TEST(FrameTexture, FramesThatDoNotMatchTheirSlotOrLayoutAreInvalid) {
  Session s;
  Session other;
  struct Case {
    const char* what;
    std::function<void(DecodedFrame&)> spoil;
  };
  // The 60 byte stride comes with 480 bytes of pixels, so size still equals stride times height
  // and only the row being shorter than 64 bytes can reject it.
  const Case cases[] = {
      {"stride below 4 x width", [&](DecodedFrame& f) { f.stride = 60, f.pixels.size = 60 * 8; }},
      {"byte length not stride x height", [&](DecodedFrame& f) { f.pixels.size -= 1; }},
      {"zero width", [&](DecodedFrame& f) { f.width = 0; }},
      {"no slot", [&](DecodedFrame& f) { f.slot.reset(); }},
      {"slot of another size", [&](DecodedFrame& f) { f.slot = **create_texture_slot(s.budget, 16, 10); }},
      {"slot of another budget", [&](DecodedFrame& f) { f.slot = other.slot; }},
  };
  for (const auto& c : cases) {
    DecodedFrame frame = s.frame();
    c.spoil(frame);
    auto result = build_frame_texture(std::move(frame), *s.budget);
    ASSERT_TRUE(std::holds_alternative<DecoderError>(result)) << c.what;
    EXPECT_EQ(std::get<DecoderError>(result), DecoderError::InvalidData) << c.what;
    EXPECT_EQ(s.slot->live_textures(), 0) << c.what;
  }
  EXPECT_EQ(s.budget->counters()->frames_a, 0u) << "dropped frames gave their memory back";
}

}  // namespace
}  // namespace corvanta::viewer
