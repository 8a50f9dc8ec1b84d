/*
 * Plays the viewer's end of a desktop stream: it splits a connection into records, builds the
 * records a viewer sends, and parses video formats and frames. Parsed frames can then be decoded
 * with GStreamer to learn the real picture size. Integers on the wire are big-endian, and the
 * small readers at the top serve the parsers below. Failures come back as empty optionals, which
 * the tests turn into assertions.
 */
#include "desktop_client.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <mutex>

// GLib allocates tables when it is loaded and keeps them for the process's life;
// the leak checker reads this when the test program ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace sim_test {

// A record is one kind byte, a four-byte length and the payload. The timeout is handed to each of
// the two reads separately, so it does not bound their sum.
std::optional<Record> read_record(RawClient& client, std::chrono::milliseconds timeout) {
  auto header = client.read_bytes(5, timeout);
  if (!header) return std::nullopt;
  std::uint32_t length = u32_at(*header, 1);
  auto payload = client.read_bytes(length, timeout);
  if (!payload) return std::nullopt;
  return Record{static_cast<std::uint8_t>((*header)[0]), std::move(*payload)};
}

// Records of other kinds are consumed on the way, and without `skipped` they are lost to the
// caller.
std::optional<Record> read_until(RawClient& client, std::uint8_t kind, std::vector<Record>* skipped) {
  while (auto record = read_record(client)) {
    if (record->kind == kind) return record;
    if (skipped != nullptr) skipped->push_back(std::move(*record));
  }
  return std::nullopt;
}

std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) { return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v)); }
// The casts to unsigned char matter where char is signed: a byte of 0x80 would otherwise extend
// into the upper bits. There is no bounds check here or in the wider readers, so callers test the
// size first.
std::uint32_t u16_at(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 8) | static_cast<unsigned char>(s[at + 1]);
}
std::uint32_t u32_at(const std::string& s, std::size_t at) { return (u16_at(s, at) << 16) | u16_at(s, at + 2); }
std::uint64_t u64_at(const std::string& s, std::size_t at) {
  return (static_cast<std::uint64_t>(u32_at(s, at)) << 32) | u32_at(s, at + 4);
}
// An empty payload still gets its length: frame(17, "") is 11 00 00 00 00 in hexadecimal.
std::string frame(std::uint8_t kind, const std::string& payload) {
  return std::string(1, static_cast<char>(kind)) + be32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// The payload is 23 bytes: four 32-bit numbers, fps, the 32-bit bitrate, flags and option.
std::string start_record(std::uint32_t width, std::uint32_t height, std::uint8_t flags, std::uint8_t option,
                         std::uint8_t fps, std::uint32_t bitrate_kbps) {
  std::string p = be32(1) + be32(1) + be32(width) + be32(height) + std::string(1, static_cast<char>(fps)) +
                  be32(bitrate_kbps) + std::string(1, static_cast<char>(flags)) +
                  std::string(1, static_cast<char>(option));
  return frame(16, p);
}

// The codec is at byte 4, width at 5 and height at 9; three sets follow from byte 13, each behind
// a two-byte length. An empty set is valid and takes just its two length bytes.
std::optional<VideoFormat> parse_format(const std::string& p) {
  if (p.size() < 13) return std::nullopt;
  VideoFormat f{static_cast<std::uint8_t>(p[4]), u32_at(p, 5), u32_at(p, 9), {}, {}, {}};
  std::size_t at = 13;
  for (std::string* set : {&f.vps, &f.sps, &f.pps}) {
    // The length field itself must fit before it is read, then the bytes it announces.
    if (at + 2 > p.size()) return std::nullopt;
    std::size_t length = u16_at(p, at);
    if (at + 2 + length > p.size()) return std::nullopt;
    *set = p.substr(at + 2, length);
    at += 2 + length;
  }
  return f;
}

// The fixed part is 29 bytes: two 64-bit numbers, two 32-bit numbers, the key byte at 24 and the
// data length at 25. A key byte of 2 or an empty picture is refused.
std::optional<VideoFrame> parse_frame(const std::string& p) {
  if (p.size() < 29) return std::nullopt;
  VideoFrame f{u64_at(p, 0), u64_at(p, 8), u32_at(p, 16), u32_at(p, 20), p[24] == 1, {}};
  std::size_t length = u32_at(p, 25);
  if (p[24] > 1 || length == 0 || 29 + length > p.size()) return std::nullopt;
  f.data = p.substr(29, length);
  return f;
}

namespace {

bool is_parameter_set(std::uint8_t codec, unsigned char header) {
  if (codec == 1) return (header & 0x1F) == 7 || (header & 0x1F) == 8;
  unsigned type = (header >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}

}  // namespace

// Rebuilds the frames as a byte stream, runs them through a decoder and reports the size of the
// first picture that comes out. Later pictures are not examined.
std::optional<std::pair<int, int>> decoded_size(const VideoFormat& format, const std::vector<VideoFrame>& frames) {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
  const std::string start_code("\0\0\0\1", 4);
  std::string stream;
  for (const std::string* set : {&format.vps, &format.sps, &format.pps}) {
    if (!set->empty()) stream += start_code + *set;
  }
  std::vector<std::string> units;
  for (const VideoFrame& f : frames) {
    // The format's parameter sets go in front of the first unit, where the decoder needs them.
    std::string unit = units.empty() ? stream : std::string();
    // Frame data is a run of units behind four-byte lengths; each length is swapped for a start
    // code. A length that runs past the end rejects the whole call.
    for (std::size_t at = 0; at + 4 <= f.data.size();) {
      std::size_t length = u32_at(f.data, at);
      if (at + 4 + length > f.data.size()) return std::nullopt;
      std::string nal = f.data.substr(at + 4, length);
      // Leaving out in-band sets makes the decode depend on those in the format record, so wrong
      // ones there cannot go unnoticed.
      if (!is_parameter_set(format.codec, static_cast<unsigned char>(nal[0]))) unit += start_code + nal;
      at += 4 + length;
    }
    units.push_back(std::move(unit));
  }
  std::string codec = format.codec == 1 ? "h264" : "h265";
  std::string description = "appsrc name=src caps=video/x-" + codec +
                            ",stream-format=byte-stream,alignment=au ! " + codec + "parse ! avdec_" + codec +
                            " ! appsink name=sink sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return std::nullopt;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (const std::string& unit : units) {
    GstBuffer* buffer = gst_buffer_new_memdup(unit.data(), unit.size());
    // The push takes ownership of the buffer, so it is not released here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  }
  // End of stream makes the decoder give out pictures it still holds back, which matters with few
  // frames.
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  std::optional<std::pair<int, int>> size;
  // Empty after ten seconds, or sooner if the stream ends without a picture; the size then stays
  // unset.
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    // The structure belongs to the sample, so it is read before the sample is released.
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)) {
      size = std::pair{width, height};
    }
    gst_sample_unref(sample);
  }
  // A pipeline must reach the NULL state before its last reference goes. `src` and `sink` hold
  // references of their own from the lookup by name.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return size;
}

}  // namespace sim_test
