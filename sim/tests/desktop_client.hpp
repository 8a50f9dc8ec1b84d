#pragma once
// The viewer's side of a desktop stream for the simulator's tests: records
// read off a raw connection, the viewer records they send, and a GStreamer
// decode of the received video, all written here without the application's code.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/raw_client.hpp"

namespace sim_test {

struct Record {
  std::uint8_t kind = 0;
  std::string payload;
};

std::optional<Record> read_record(RawClient& client, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Records until one of `kind` (returned) or failure; the skipped ones go to `skipped` when given.
std::optional<Record> read_until(RawClient& client, std::uint8_t kind, std::vector<Record>* skipped = nullptr);

std::string be16(std::uint16_t v);
std::string be32(std::uint32_t v);
std::uint32_t u16_at(const std::string& s, std::size_t at);
std::uint32_t u32_at(const std::string& s, std::size_t at);
std::uint64_t u64_at(const std::string& s, std::size_t at);
std::string frame(std::uint8_t kind, const std::string& payload);

// A framed start record: display 1, stream 1, the given size, fps, bitrate, flags and option.
std::string start_record(std::uint32_t width, std::uint32_t height, std::uint8_t flags, std::uint8_t option,
                         std::uint8_t fps = 30, std::uint32_t bitrate_kbps = 1000);

struct VideoFormat {
  std::uint8_t codec = 0;
  std::uint32_t width = 0, height = 0;
  std::string vps, sps, pps;
};
std::optional<VideoFormat> parse_format(const std::string& payload);

struct VideoFrame {
  std::uint64_t sequence = 0, timestamp = 0;
  std::uint32_t stream_id = 0, generation = 0;
  bool key = false;
  std::string data;
};
std::optional<VideoFrame> parse_frame(const std::string& payload);

// Decodes the frames with avdec_h264 or avdec_h265 from the format's parameter sets
// (in-band sets in the frames are left out); the decoded picture size, or nothing.
std::optional<std::pair<int, int>> decoded_size(const VideoFormat& format, const std::vector<VideoFrame>& frames);

}  // namespace sim_test
