/*
 * Encodes generated video clips into media records, feeds them to a running media worker and
 * checks which frames come out for each host. The record builders lay out the bytes of a stream
 * description, a format and a frame; present() then plays the part of the consumer, taking and
 * committing frames until the hosts have caught up. A binding is registered for a host before its
 * records are submitted, and the same binding travels with every one of them. The format goes in
 * ahead of the frames. Worker and tests meet in the MediaShared object that the worker hands out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop/core/testing/payload.hpp"
#include "desktop/platform/media_worker/media_worker.hpp"
#include "tests/support/clip_fixture.hpp"

namespace corvanta::viewer {
namespace {

using desktop::testing::Payload;
namespace K = desktop::record_kind;
using namespace std::chrono_literals;

// The three parameter sets follow the fixed fields in the order vps, sps, pps, each as a 16-bit
// length and then its bytes. An empty set still writes its zero length, so the fields after it
// keep their place.
std::vector<uint8_t> format_record(const VideoFormatRecord& format) {
  Payload p;
  p.u32(format.stream_id).u8(format.codec).u32(format.width).u32(format.height);
  for (const auto* set : {&format.vps, &format.sps, &format.pps}) {
    p.u16(static_cast<uint16_t>(set->size()));
    for (uint8_t byte : *set) p.u8(byte);
  }
  return p.bytes;
}

// The data length takes 32 bits here, where a parameter set's takes 16.
std::vector<uint8_t> frame_record(const EncodedFrame& frame) {
  Payload p;
  p.u64(frame.sequence).u64(frame.timestamp).u32(frame.stream_id).u32(frame.generation).u8(frame.key_frame);
  p.u32(static_cast<uint32_t>(frame.data.size()));
  for (uint8_t byte : frame.data) p.u8(byte);
  return p.bytes;
}

// Announces the clip's generation, as the daemon does before its format.
std::vector<uint8_t> description_record(const testing::Clip& clip) {
  // The generation comes from the first frame, so the description agrees with the frame records
  // that follow; a clip without frames gets 0.
  const uint32_t generation = clip.frames.empty() ? 0 : clip.frames.front().generation;
  return Payload{}
      .u16(2).u8(0).u32(clip.format.stream_id).u32(generation).u8(1)
      .u32(1).u32(clip.format.width).u32(clip.format.height).f32(1.0f).u8(1).u8(1).text("d")
      .bytes;
}

HostKey host(char name) { return HostKey{"mesh", std::string(1, name)}; }

// Takes ready frames the way the presenter does and commits them, until
// every host showed the frame of sequence `last` or the time runs out.
std::map<char, std::vector<uint64_t>> present(MediaShared& shared, const std::string& hosts, uint64_t last) {
  // Indexing with a host's name creates its entry, so a host that was polled but showed nothing
  // still has an empty list in the result.
  std::map<char, std::vector<uint64_t>> shown;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = true;
    for (char name : hosts) {
      if (auto ready = shared.take_ready_frame(host(name))) {
        EXPECT_TRUE(frame_layout_valid(ready->frame));
        // A frame counts as shown only if the commit accepts it; one that was taken but refused
        // leaves no trace here.
        if (shared.commit_ready_frame(*ready)) shown[name].push_back(ready->sequence);
      }
      // Every host is polled in each round, even after one has been found lacking. A single host
      // without frames therefore keeps the loop going until the 30 s deadline.
      done &= !shown[name].empty() && shown[name].back() >= last;
    }
    if (done) break;
    std::this_thread::sleep_for(1ms);
  }
  return shown;
}

TEST(MediaWorkerGst, DecodesEveryHostsClipInOrder) {
  const testing::Clip h264 = testing::record_clip({"--size=64x48", "--frames=6"});
  const testing::Clip h265 = testing::record_clip({"--codec=h265", "--size=64x48", "--frames=6"});
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
  ASSERT_TRUE(worker);
  auto& shared = *worker->shared();
  std::map<char, MediaBinding> bindings;
  // Hosts a and c play the same H.264 clip, so two streams with equal content run beside an H.265
  // one.
  const std::map<char, const testing::Clip*> clips{{'a', &h264}, {'b', &h265}, {'c', &h264}};
  for (const auto& [name, clip] : clips) {
    // Each host gets a newly allocated object in its binding, which keeps the bindings distinct
    // although the number beside it is 1 for all.
    bindings[name] = MediaBinding{std::make_shared<int>(0), 1};
    ASSERT_TRUE(shared.register_media_binding(host(name), bindings[name]));
    ASSERT_FALSE(
        shared.submit_media_record({host(name), bindings[name], K::StreamDescription, description_record(*clip)}));
    ASSERT_FALSE(shared.submit_media_record({host(name), bindings[name], K::VideoFormat, format_record(clip->format)}));
    for (const EncodedFrame& frame : clip->frames) {
      ASSERT_FALSE(shared.submit_media_record({host(name), bindings[name], K::VideoFrame, frame_record(frame)}));
    }
  }
  // One sequence number serves as the goal for all three hosts; each host's last frame is compared
  // with its own clip further down.
  auto shown = present(shared, "abc", h264.frames.back().sequence);
  for (const auto& [name, clip] : clips) {
    // A frame may be replaced by a newer one before it is taken; what is
    // shown keeps its order and ends with the clip's last frame.
    const std::vector<uint64_t>& seen = shown[name];
    ASSERT_FALSE(seen.empty()) << name;
    // Sorted and without equal neighbours means strictly increasing: 1, 2, 4 passes, while 1, 2, 2
    // does not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << name;
    EXPECT_EQ(seen.back(), clip->frames.back().sequence) << name;
    auto status = shared.media_status(host(name));
    EXPECT_EQ(status->error, kDecoderHealthy) << name;
    EXPECT_EQ(status->presented, seen.size()) << name;
    // No frame may go missing from the counts: with six submitted, four presented means two
    // dropped.
    EXPECT_EQ(status->presented + status->dropped, clip->frames.size()) << name;
  }
  worker->stop();
  EXPECT_TRUE(worker->join());
}

TEST(MediaWorkerGst, AnOversizedFormatFailsOnlyItsHost) {
  const testing::Clip clip = testing::record_clip({"--size=64x48", "--frames=3"});
  auto worker = MediaWorker::start(MediaWorkerLimits{}, SystemClock::instance().now());
  ASSERT_TRUE(worker);
  auto& shared = *worker->shared();
  const MediaBinding wide{std::make_shared<int>(0), 1};
  const MediaBinding fine{std::make_shared<int>(0), 1};
  VideoFormatRecord huge = clip.format;
  // Only the announced size changes. The parameter sets remain those of the 64 x 48 clip.
  huge.width = 4096;
  huge.height = 2160;
  ASSERT_TRUE(shared.register_media_binding(host('a'), wide));
  ASSERT_TRUE(shared.register_media_binding(host('b'), fine));
  shared.submit_media_record({host('a'), wide, K::VideoFormat, format_record(huge)});
  shared.submit_media_record({host('b'), fine, K::StreamDescription, description_record(clip)});
  shared.submit_media_record({host('b'), fine, K::VideoFormat, format_record(clip.format)});
  // The frames of both hosts are interleaved, so the failing host's records keep arriving between
  // those of the working one.
  for (const EncodedFrame& frame : clip.frames) {
    shared.submit_media_record({host('a'), wide, K::VideoFrame, frame_record(frame)});
    shared.submit_media_record({host('b'), fine, K::VideoFrame, frame_record(frame)});
  }
  // Waits for b alone, since waiting for a host that shows nothing would use up the whole
  // deadline.
  auto shown = present(shared, "b", clip.frames.back().sequence);
  EXPECT_FALSE(shown['b'].empty());
  EXPECT_TRUE(shown['a'].empty());
  EXPECT_EQ(shared.media_status(host('a'))->error, decoder_code(DecoderError::InvalidData));
  EXPECT_EQ(shared.media_status(host('b'))->error, kDecoderHealthy);
  worker->stop();
  EXPECT_TRUE(worker->join());
}

}  // namespace
}  // namespace corvanta::viewer
