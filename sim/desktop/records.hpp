#pragma once
// The desktop stream's binary records as this stand-in host writes and reads
// them: a kind byte, a big-endian u32 payload length, the payload. Written
// here from the wire layout, independent of the application's own codecs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::sim::desktop {

// Appends big-endian fields to a byte string.
class ByteWriter {
 public:
  ByteWriter& u8(std::uint8_t v);
  ByteWriter& u16(std::uint16_t v);
  ByteWriter& u32(std::uint32_t v);
  ByteWriter& u64(std::uint64_t v);
  ByteWriter& f32(float v);
  ByteWriter& bytes(std::string_view v);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::uint32_t read_u16(std::string_view at);
std::uint32_t read_u32(std::string_view at);

// Largest payload a reader accepts for a record kind, in either direction.
std::uint32_t record_size_limit(std::uint8_t kind);

std::string frame_record(std::uint8_t kind, std::string_view payload);

// Lower-case hex of every byte, for the journal.
std::string hex_bytes(std::string_view bytes);

namespace kind {
inline constexpr std::uint8_t kDescription = 1;
inline constexpr std::uint8_t kVideoFormat = 2;
inline constexpr std::uint8_t kVideoFrame = 3;
inline constexpr std::uint8_t kGenerationChange = 6;
inline constexpr std::uint8_t kSessionEnd = 7;
inline constexpr std::uint8_t kAudioFormat = 8;
inline constexpr std::uint8_t kAudioPacket = 9;
inline constexpr std::uint8_t kStart = 16;
inline constexpr std::uint8_t kText = 23;
inline constexpr std::uint8_t kSurfaceAck = 26;
inline constexpr std::uint8_t kSetViewport = 29;
inline constexpr std::uint8_t kLastViewer = 30;

// Kinds that neither side sends: 0, 15 (between the daemon's 1..14 and the
// viewer's 16..30) and everything above 30.
constexpr bool is_unknown(std::uint8_t k) { return k == 0 || k == 15 || k > kLastViewer; }
}  // namespace kind

// Bits of the description's flags byte.
namespace description_flag {
inline constexpr std::uint8_t kDisplayOffered = 0x04;
inline constexpr std::uint8_t kReservedFollows = 0x80;  // an 8-byte reserved field follows the displays
}  // namespace description_flag

// The description's extension tag that carries the input capabilities.
inline constexpr std::uint8_t kInputCapsTag = 1;

// Bits of the start record's flags byte, and its option byte's codec choice.
namespace start_flag {
inline constexpr std::uint8_t kH265Allowed = 0x08;
inline constexpr std::uint8_t kAudio = 0x10;
inline constexpr std::uint8_t kAudioFlag = 0x40;
}  // namespace start_flag
inline constexpr std::uint8_t kOptionH265 = 2;

enum class Codec : std::uint8_t { H264 = 1, H265 = 2 };

struct Display {
  std::uint32_t id = 1;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  float scale = 1.0F;
  bool primary = true;
  std::string name = "Simulated Display";
};

// The input capability extension: five values and a bit byte (all gestures allowed).
inline const std::vector<std::uint8_t> kDefaultInputCaps = {3, 0x00, 0x78, 1, 1, 1, 0x0F};

struct Description {
  std::uint16_t version = 2;
  std::uint8_t flags = 0x3D;
  std::uint32_t stream_id = 1;
  std::uint32_t generation = 1;
  std::vector<Display> displays = {Display{}};
  // Value bytes of the tag-1 extension (a, b high, b low, c, d, e, f); absent: no extension.
  std::optional<std::vector<std::uint8_t>> input_caps = kDefaultInputCaps;
};

std::string encode_description(const Description& d);

struct VideoFormat {
  std::uint32_t stream_id = 0;
  Codec codec = Codec::H264;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string vps, sps, pps;
};
std::string encode_video_format(const VideoFormat& f);

struct VideoFrame {
  std::uint64_t sequence = 0;
  std::uint64_t timestamp_us = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t generation = 0;
  bool key = false;
  std::string_view data;
};
std::string encode_video_frame(const VideoFrame& f);

std::string encode_generation_change(std::uint32_t generation, std::uint8_t code);
std::string encode_session_end(std::uint16_t reason, std::uint8_t byte, std::uint16_t detail);

inline constexpr std::uint8_t kAudioCodecOpus = 2;  // the audio format's codec byte
inline constexpr std::uint32_t kAudioRate = 48000;
inline constexpr std::uint8_t kAudioChannels = 2;
inline constexpr std::uint32_t kAudioFrameSamples = 960;  // 20 ms at 48 kHz
inline constexpr std::uint64_t kAudioPacketUs = 20000;

std::string encode_audio_format(std::uint32_t stream, std::string_view opus_head);
std::string encode_audio_packet(std::uint64_t sequence, std::uint64_t media_time_us, std::uint32_t stream,
                                std::uint32_t generation, std::string_view opus_frame);

// The viewer's start record.
struct StartRecord {
  std::uint32_t display_id = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t fps = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint8_t flags = 0;
  std::uint8_t option = 0;

  bool h265_allowed() const { return (flags & start_flag::kH265Allowed) != 0 && option == kOptionH265; }
  bool audio_wanted() const { return (flags & start_flag::kAudio) != 0 && (flags & start_flag::kAudioFlag) != 0; }
};
// Nothing when the payload breaks the record's layout or ranges.
std::optional<StartRecord> decode_start(std::string_view payload);

struct Viewport {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t scale = 100;  // percent
};
std::optional<Viewport> decode_viewport(std::string_view payload);

}  // namespace corvanta::sim::desktop
