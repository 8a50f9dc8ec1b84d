/*
 * Writes a finite clip of framed records to a file descriptor, either video or audio. Each path
 * starts a counted encoder that runs faster than real time where it can, pulls its buffers and
 * frames them one by one. The format record depends on the encoder's first output, so it is
 * written inside the loop, just ahead of the first frame or packet. A clip that comes up short is
 * an error, though the records already written remain.
 */
#include "sim/desktop/record_clip.hpp"

#include <optional>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "sim/desktop/encoders.hpp"
#include "sim/desktop/nal_units.hpp"

namespace corvanta::sim::desktop {

namespace {

// Applies to each pull, not to the whole clip.
constexpr int kEncodeWaitMs = 60000;

Expected<void, std::string> put(int fd, std::uint8_t kind, std::string_view payload) {
  if (auto written = write_all(fd, frame_record(kind, payload)); !written) return fail("write: " + written.error().text());
  return {};
}

Expected<void, std::string> record_video(const ClipOptions& o, int fd) {
  VideoSettings settings{o.codec, o.width, o.height, o.fps, 4000, false, o.frames, o.constrained_baseline};
  auto encoder = TRY(start_video_encoder(settings));
  Description description;
  // A default Description already holds one display, so index 0 exists.
  description.displays[0].width = o.width;
  description.displays[0].height = o.height;
  TRY(put(fd, kind::kDescription, encode_description(description)));
  std::uint64_t written = 0;
  std::optional<std::uint64_t> first_pts;
  EncodedBuffer buffer;
  while (written < o.frames) {
    Pulled pulled = encoder->pull(kEncodeWaitMs, buffer);
    // A timeout and an early end both leave the loop; the count check after it turns either into
    // an error.
    if (pulled != Pulled::Buffer) break;
    AccessUnit unit = convert_access_unit(o.codec, buffer.bytes);
    if (written == 0) {
      // A viewer could not decode from here without a key frame and its parameter sets. Only H.265
      // has a VPS, so it is not demanded of H.264.
      if (!unit.key || unit.sps.empty() || unit.pps.empty() || (o.codec == Codec::H265 && unit.vps.empty())) {
        return fail("the encoder's first frame carries no parameter sets");
      }
      VideoFormat format{description.stream_id, o.codec, o.width, o.height, unit.vps, unit.sps, unit.pps};
      TRY(put(fd, kind::kVideoFormat, encode_video_format(format)));
      first_pts = buffer.pts_us;
    }
    // Times count from the first frame. An earlier timestamp becomes 0, as the unsigned
    // subtraction would wrap.
    std::uint64_t timestamp = buffer.pts_us >= *first_pts ? buffer.pts_us - *first_pts : 0;
    TRY(put(fd, kind::kVideoFrame,
            encode_video_frame({written + 1, timestamp, description.stream_id, description.generation, unit.key,
                                unit.data})));
    ++written;
  }
  if (written < o.frames) return fail("the encoder stopped after " + std::to_string(written) + " frames: " + encoder->error_text());
  return {};
}

Expected<void, std::string> record_audio(const ClipOptions& o, int fd) {
  // 1000000 / 20000 is 50 packets a second, so 3 seconds make 150. Zero seconds writes nothing and
  // succeeds.
  std::uint64_t packets = o.seconds * (1000000 / kAudioPacketUs);
  auto encoder = TRY(start_audio_encoder({false, packets}));
  Description description;
  std::uint64_t written = 0;
  EncodedBuffer buffer;
  while (written < packets && encoder->pull(kEncodeWaitMs, buffer) == Pulled::Buffer) {
    if (written == 0) {
      std::string head = encoder->stream_header().empty() ? default_opus_head() : encoder->stream_header();
      TRY(put(fd, kind::kAudioFormat, encode_audio_format(description.stream_id, head)));
    }
    // The time comes from the packet count, not the encoder's clock: the third packet has sequence
    // 3 and time 40000.
    TRY(put(fd, kind::kAudioPacket,
            encode_audio_packet(written + 1, written * kAudioPacketUs, description.stream_id, description.generation,
                                buffer.bytes)));
    ++written;
  }
  if (written < packets) return fail("the encoder stopped after " + std::to_string(written) + " packets: " + encoder->error_text());
  return {};
}

}  // namespace

Expected<void, std::string> record_clip(const ClipOptions& options, int fd) {
  return options.audio ? record_audio(options, fd) : record_video(options, fd);
}

}  // namespace corvanta::sim::desktop
