/*
 * Builds, starts and tears down a GStreamer decoding pipeline described as text.
 * build_decode_pipeline checks limits, budget and format before it touches GStreamer, then picks a
 * decoder chain, launches the description and fetches the source and sink by the names written
 * into it. Ownership passes to a DecodePipeline before playback starts, so later failures clean up
 * through its destructor.
 */
#include "desktop/platform/decoder/decode_pipeline.hpp"

#include <string>

#include "core/base/error.hpp"

#include "desktop/platform/decoder/annex_b.hpp"
#include "desktop/platform/decoder/decoded_frame.hpp"

namespace corvanta::viewer {

DecodePipeline::~DecodePipeline() {
  // GStreamer requires an element to be in the NULL state before its last reference goes, so this
  // comes ahead of the releases.
  stop();
  held.reset();
  source.reset();
  sink.reset();
  bus.reset();
  pipeline.reset();
}

bool DecodePipeline::stop() {
  if (stopped) return true;
  // A refusal leaves `stopped` false, so a later call, the destructor's included, tries again.
  if (api->element_set_state(pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) return false;
  stopped = true;
  return true;
}

std::string decode_pipeline_description(const DecoderLimits& limits, VideoCodec codec, std::string_view chain) {
  std::string description = "appsrc name=input format=time is-live=true block=false max-bytes=";
  description += std::to_string(limits.input_bytes);
  description += " max-buffers=";
  description += std::to_string(limits.input_buffers);
  description += " caps=video/x-";
  description += codec_text(codec);
  description += ",stream-format=byte-stream,alignment=au ! ";
  description += chain;
  // With one buffer and no dropping, an uncollected sample holds back the elements upstream
  // instead of being replaced. `sync=false` hands samples over as soon as they are decoded,
  // without waiting for their presentation time.
  description +=
      " ! videoconvert ! video/x-raw,format=BGRA,colorimetry=sRGB ! appsink name=output sync=false max-buffers=1 "
      "drop=false enable-last-sample=false";
  return description;
}

namespace {

bool format_fits_limits(const VideoFormatRecord& format, const DecoderLimits& limits) {
  const uint64_t width = format.width;
  const uint64_t height = format.height;
  // Sides are at most 8192, so none of these products overflows.
  const uint64_t frames_bytes = 16 * width * height;
  // 16 × width × height is four BGRA frames, and the display side adds two staging buffers with
  // rounded rows. At 3840×3840 that is 235929600 bytes for decoding and 235929600 + 117964800 =
  // 353894400 for display, exactly the viewer's limits. A larger square is refused although its
  // sides are below kMaxFrameSide.
  return limits.decode_frames >= 4 && frames_bytes <= limits.decode_bytes && limits.display_frames >= 4 &&
         frames_bytes + 2 * height * rounded_stride(width) <= limits.display_bytes;
}

}  // namespace

Expected<std::unique_ptr<DecodePipeline>, DecoderError> build_decode_pipeline(
    const std::shared_ptr<const GstApi>& api, const VideoFormatRecord& format, const VideoStreamStamp& stamp,
    const DecoderLimits& limits, const std::shared_ptr<FrameBudget>& budget, Clock::Instant now) {
  // The budget must carry the same limits, or the room checked below would differ from the room
  // that reservations are granted from.
  if (!limits.all_nonzero() || !budget || budget->limits() != limits) return std::unexpected(DecoderError::InvalidData);
  const auto codec = video_codec_from_wire(format.codec);
  if (!codec || format.stream_id != stamp.stream_id || format.sps.empty() || format.pps.empty() ||
      (*codec == VideoCodec::H265 && format.vps.empty()) || format.width < 1 || format.width > kMaxFrameSide ||
      format.height < 1 || format.height > kMaxFrameSide)
    return std::unexpected(DecoderError::InvalidData);
  if (!format_fits_limits(format, limits)) return std::unexpected(DecoderError::InvalidData);

  const auto chain = choose_decoder_chain(*api, *codec);
  if (!chain) return std::unexpected(DecoderError::Unsupported);
  const std::string description = decode_pipeline_description(limits, *codec, *chain);
  auto prefix = TRY(parameter_prefix(format, limits.input_bytes));

  GError* error = nullptr;
  // parse_launch can return a partial pipeline together with an error, so the result gets an owner
  // before the error is looked at.
  auto launched = own_object(*api, api->parse_launch(description.c_str(), &error));
  if (error) {
    api->error_free(error);
    return std::unexpected(DecoderError::Unsupported);
  }
  if (!launched) return std::unexpected(DecoderError::Unsupported);
  GstElement* element = launched.get();
  // The description links several elements, so the launched object is a pipeline, which is a bin
  // and can be searched by name.
  auto* bin = reinterpret_cast<GstBin*>(element);

  // `element` stays valid after the move because `built` now holds the reference.
  auto built = std::make_unique<DecodePipeline>(api, std::move(launched));
  built->source = own_object(*api, api->bin_get_by_name(bin, "input"));
  built->sink = own_object(*api, api->bin_get_by_name(bin, "output"));
  built->bus = own_object(*api, api->element_get_bus(element));
  built->format = format;
  built->stamp = stamp;
  built->limits = limits;
  built->budget = budget;
  built->width = format.width;
  built->height = format.height;
  built->prefix = std::move(prefix);
  built->window_start = now;
  // The destructor switches a partial or refused pipeline to NULL first.
  if (!built->source || !built->sink || !built->bus ||
      api->element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(DecoderError::DecodeFailed);
  return built;
}

}  // namespace corvanta::viewer
