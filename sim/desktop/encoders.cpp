/*
 * Builds GStreamer pipelines from text and hands their encoded output to the caller one buffer at
 * a time. The two start functions compose a description and pass it to a shared launcher, which
 * parses it, finds the sink and sets the pipeline playing. The element names "sink" and "enc" in
 * those texts are the link to the code that pulls buffers and changes the bitrate, so they must
 * stay in step. Encoding runs on GStreamer's own threads, and failures there are collected from
 * the pipeline's bus.
 */
#include "sim/desktop/encoders.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>

#include <mutex>

namespace corvanta::sim::desktop {

// Owns one reference to the pipeline and a separate one to its sink; the Encoder's destructor
// gives both back.
struct Encoder::Pipeline {
  GstElement* pipeline = nullptr;
  GstAppSink* sink = nullptr;
};

namespace {

// Threads that start their first encoders together wait here until the one initialisation has
// finished.
void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Takes the first buffer of the caps' "streamheader" array. Whatever is missing or of another type
// gives an empty string, which lets a caller fall back to default_opus_head.
std::string opus_head_from_caps(GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return "";
  const GValue* headers = gst_structure_get_value(gst_caps_get_structure(caps, 0), "streamheader");
  if (headers == nullptr || !GST_VALUE_HOLDS_ARRAY(headers) || gst_value_array_get_size(headers) == 0) return "";
  const GValue* first = gst_value_array_get_value(headers, 0);
  if (!GST_VALUE_HOLDS_BUFFER(first)) return "";
  GstBuffer* buffer = gst_value_get_buffer(first);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return "";
  // The bytes are copied because the mapped memory may not be used after the unmap.
  std::string head(reinterpret_cast<const char*>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  return head.starts_with("OpusHead") ? head : "";
}

}  // namespace

Expected<std::unique_ptr<Encoder>, std::string> launch(const std::string& description) {
  init_gstreamer();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can return a pipeline and an error together, so either one counts as failure
  // and each is released if present.
  if (pipeline == nullptr || error != nullptr) {
    std::string text = error != nullptr ? error->message : "cannot build the pipeline";
    if (error != nullptr) g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return std::unexpected("GStreamer: " + text);
  }
  // The constructor is protected and open to this friend only, which rules out std::make_unique.
  std::unique_ptr<Encoder> encoder(new Encoder());
  // From here on the Encoder owns the pipeline, so the early return below cleans up through its
  // destructor.
  encoder->pipeline_ = new Encoder::Pipeline{pipeline, nullptr};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  encoder->pipeline_->sink = GST_APP_SINK(sink);
  // Only an immediate refusal is caught here. A pipeline may still be changing state when this
  // returns, and a later error waits on the bus for error_text.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected("GStreamer: the encoder pipeline did not start: " + encoder->error_text());
  }
  return encoder;
}

Encoder::~Encoder() {
  if (pipeline_ == nullptr) return;
  // GStreamer requires the NULL state before the last reference goes; this also stops the
  // streaming threads.
  gst_element_set_state(pipeline_->pipeline, GST_STATE_NULL);
  if (pipeline_->sink != nullptr) gst_object_unref(pipeline_->sink);
  gst_object_unref(pipeline_->pipeline);
  delete pipeline_;
}

Pulled Encoder::pull(int timeout_ms, EncodedBuffer& out) {
  GstSample* sample = gst_app_sink_try_pull_sample(pipeline_->sink, static_cast<GstClockTime>(timeout_ms) * GST_MSECOND);
  // A null sample means either that time ran out or that the stream is over; only the
  // end-of-stream query tells them apart.
  if (sample == nullptr) return gst_app_sink_is_eos(pipeline_->sink) ? Pulled::End : Pulled::Timeout;
  // Read before the first buffer is handed out, so stream_header is ready as soon as a pull has
  // returned Buffer. An empty result is tried again on the next sample.
  if (stream_header_.empty()) stream_header_ = opus_head_from_caps(gst_sample_get_caps(sample));
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return Pulled::End;
  }
  out.bytes.assign(reinterpret_cast<const char*>(map.data), map.size);
  // Nanoseconds become microseconds, rounded down: 33333333 gives 33333. A buffer without a
  // timestamp reports 0.
  out.pts_us = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) / 1000 : 0;
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  return Pulled::Buffer;
}

// The event enters at the sink and travels upstream to the encoder. No running time is given, so
// it applies at once, and TRUE asks for the stream headers along with the key frame.
void Encoder::force_key_frame() {
  gst_element_send_event(GST_ELEMENT(pipeline_->sink),
                         gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void Encoder::set_bitrate(std::uint32_t kbps) {
  // Only the video pipelines name an element "enc", so on an audio encoder this call does nothing.
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline_->pipeline), "enc");
  if (encoder == nullptr) return;
  // g_object_set is variadic and converts nothing, so the argument must already have the
  // property's type.
  g_object_set(encoder, "bitrate", static_cast<guint>(kbps), nullptr);
  gst_object_unref(encoder);
}

// Reading consumes the messages: the last error on the bus wins, other message types are
// discarded, and a second call finds only newer errors.
std::string Encoder::error_text() {
  GstBus* bus = gst_element_get_bus(pipeline_->pipeline);
  std::string text = "no error reported";
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error != nullptr) {
      text = error->message;
      g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

Expected<std::unique_ptr<Encoder>, std::string> start_video_encoder(const VideoSettings& s) {
  // After this many buffers the source ends the stream, which pull later reports as End.
  std::string count = s.frames ? " num-buffers=" + std::to_string(*s.frames) : "";
  std::string fps = std::to_string(s.fps);
  // At most two seconds between key frames: 60 frames at 30 fps.
  std::string key_interval = std::to_string(s.fps * 2);
  std::string bitrate = std::to_string(s.bitrate_kbps);
  // Without the I420 caps x264enc may pick 4:4:4 or 10-bit input, which few decoders take.
  std::string description = std::string("videotestsrc is-live=") + (s.live ? "true" : "false") + count +
                            " pattern=smpte horizontal-speed=4 ! video/x-raw,format=I420,width=" +
                            std::to_string(s.width) + ",height=" + std::to_string(s.height) + ",framerate=" + fps +
                            "/1 ! ";
  // Both branches ask for byte-stream output aligned to access units, because convert_access_unit
  // expects one whole Annex-B unit per buffer. For H.265, repeat-headers puts the parameter sets
  // in front of the key frames, where record_video looks for them.
  if (s.codec == Codec::H264) {
    description += "x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 aud=false byte-stream=true bitrate=" +
                   bitrate + " key-int-max=" + key_interval +
                   " ! video/x-h264,stream-format=byte-stream,alignment=au" +
                   (s.constrained_baseline ? ",profile=constrained-baseline" : "");
  } else {
    description += "x265enc name=enc tune=zerolatency speed-preset=ultrafast bitrate=" + bitrate + " key-int-max=" +
                   key_interval + " option-string=repeat-headers=1:bframes=0" +
                   " ! video/x-h265,stream-format=byte-stream,alignment=au";
  }
  // With sync=false the sink does not hold buffers back for the clock, so pacing comes from the
  // source's is-live setting alone.
  description += " ! appsink name=sink sync=false";
  return launch(description);
}

Expected<std::unique_ptr<Encoder>, std::string> start_audio_encoder(const AudioSettings& s) {
  std::string count = s.packets ? " num-buffers=" + std::to_string(*s.packets) : "";
  // 960 samples at 48000 Hz last 20 ms, the same as opusenc's frame size, so a packet count can
  // serve as num-buffers.
  std::string description = std::string("audiotestsrc is-live=") + (s.live ? "true" : "false") + count +
                            " wave=sine freq=440 volume=0.2 samplesperbuffer=" + std::to_string(kAudioFrameSamples) +
                            " ! audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved"
                            " ! opusenc frame-size=20 bitrate=64000 ! appsink name=sink sync=false";
  return launch(description);
}

// The length 11 is spelled out because the bytes contain zeros, at which a plain C string would
// end. With the eight-byte magic the head is 19 bytes long.
std::string default_opus_head() {
  // Version 1, two channels, 312 samples of pre-skip, 48 kHz input, no gain, mapping family 0.
  return std::string("OpusHead") + std::string("\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00", 11);
}

}  // namespace corvanta::sim::desktop
