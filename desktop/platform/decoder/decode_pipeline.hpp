#pragma once
// One build of a decoder's GStreamer pipeline: an application source fed with
// Annex B access units, the chosen parser and decoder, a converter to BGRA and
// an application sink that is polled, never called back from.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "desktop/core/wire_bytes.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"
#include "desktop/platform/decoder/frame_budget.hpp"
#include "desktop/platform/decoder/gst_handles.hpp"
#include "desktop/platform/decoder/gst_loading.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

// What a pushed access unit was, kept until the sample decoded from it
// comes out (matched through the buffer's presentation timestamp).
struct UnitMetadata {
  VideoStreamStamp stamp;
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint64_t bytes = 0;
};

struct HeldSample {
  GstSampleRef sample;
  UnitMetadata unit;
};

struct DecodePipeline {
  DecodePipeline(std::shared_ptr<const GstApi> table, GstObjectRef<GstElement> element)
      : api(std::move(table)), pipeline(std::move(element)) {}
  DecodePipeline(const DecodePipeline&) = delete;
  DecodePipeline& operator=(const DecodePipeline&) = delete;
  // Stops the pipeline unless stopped, then releases the held sample, the
  // source, the sink, the bus and the pipeline, in that order.
  ~DecodePipeline();

  // Switches to NULL once; false when GStreamer refuses.
  bool stop();

  std::shared_ptr<const GstApi> api;
  GstObjectRef<GstElement> pipeline;
  GstObjectRef<GstElement> source;
  GstObjectRef<GstElement> sink;
  GstObjectRef<GstBus> bus;
  std::optional<HeldSample> held;

  VideoFormatRecord format;
  VideoStreamStamp stamp;
  DecoderLimits limits;
  std::shared_ptr<FrameBudget> budget;
  uint32_t width = 0;
  uint32_t height = 0;

  desktop::Bytes prefix;  // cleared after the first accepted push
  uint64_t buffer_index = 0;
  std::map<uint64_t, UnitMetadata> in_flight;
  uint64_t in_flight_bytes = 0;
  std::optional<Clock::Instant> last_push;
  Clock::Instant window_start{};

  std::optional<Clock::Instant> held_since;
  bool held_reported = false;
  bool stopped = false;
  bool bus_error_seen = false;
  bool flush_requested = false;
};

// The exact description GStreamer parses.
std::string decode_pipeline_description(const DecoderLimits& limits, VideoCodec codec, std::string_view chain);

// Checks the format against the limits and the budget, picks the chain and
// starts the pipeline playing.
Expected<std::unique_ptr<DecodePipeline>, DecoderError> build_decode_pipeline(
    const std::shared_ptr<const GstApi>& api, const VideoFormatRecord& format, const VideoStreamStamp& stamp,
    const DecoderLimits& limits, const std::shared_ptr<FrameBudget>& budget, Clock::Instant now);

}  // namespace corvanta::viewer
