/*
 * Loads libopus into a shared table of entry points and decodes frames through it. Each decoder
 * holds a share of that table, so the library stays loaded for as long as a decoder state may need
 * destroying. opus_decode allocates a buffer of the largest size and trims it, while
 * opus_decode_into does the decoding into memory its caller owns.
 */
#include "desktop/platform/audio/opus_codec.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace corvanta::viewer::audio {

Expected<std::shared_ptr<const OpusApi>, std::string> load_opus(const std::string& library) {
  auto opened = DynamicLibrary::open(library, RTLD_LAZY);
  if (!opened) return std::unexpected(std::move(opened).error());
  auto api = std::make_shared<OpusApi>();
  // The table owns the library its pointers lead into. On an early return below, both go together.
  api->library = std::move(*opened);
  Expected<void, std::string> found;
  // Looked up in a fixed order so the first missing one is the one reported.
  if (!(found = api->library.resolve(api->decoder_create, "opus_decoder_create")) ||
      !(found = api->library.resolve(api->decode_float, "opus_decode_float")) ||
      !(found = api->library.resolve(api->decoder_destroy, "opus_decoder_destroy")) ||
      !(found = api->library.resolve(api->encoder_create, "opus_encoder_create")) ||
      !(found = api->library.resolve(api->encode_float, "opus_encode_float")) ||
      !(found = api->library.resolve(api->encoder_destroy, "opus_encoder_destroy"))) {
    return std::unexpected(std::move(found).error());
  }
  return api;
}

OpusDecoder::OpusDecoder(std::shared_ptr<const OpusApi> api, OpusDecoderHandle* state, uint8_t channels)
    : api_(std::move(api)), state_(state), channels_(channels) {}

OpusDecoder::OpusDecoder(OpusDecoder&& other) noexcept
    : api_(std::move(other.api_)), state_(std::exchange(other.state_, nullptr)), channels_(other.channels_) {}

OpusDecoder& OpusDecoder::operator=(OpusDecoder&& other) noexcept {
  if (this != &other) {
    // The old state must be destroyed through its own table, before api_ is replaced and perhaps
    // unloads the library.
    if (state_) api_->decoder_destroy(state_);
    api_ = std::move(other.api_);
    state_ = std::exchange(other.state_, nullptr);
    channels_ = other.channels_;
  }
  return *this;
}

OpusDecoder::~OpusDecoder() {
  // The body runs before the members are released, so the library is still loaded here. A
  // moved-from decoder has a null state and is skipped.
  if (state_) api_->decoder_destroy(state_);
}

std::optional<OpusDecoder> opus_decoder_new(std::shared_ptr<const OpusApi> api, uint32_t rate, uint8_t channels) {
  // libopus takes a signed 32-bit rate, so a larger value would turn negative in the cast.
  if (rate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  int error = 0;
  OpusDecoderHandle* state = api->decoder_create(static_cast<int32_t>(rate), channels, &error);
  if (!state || error != 0) {
    if (state) api->decoder_destroy(state);
    return std::nullopt;
  }
  return OpusDecoder(std::move(api), state, channels);
}

std::optional<size_t> opus_decode_into(OpusDecoder& decoder, std::span<const uint8_t> frame, std::span<float> out) {
  // Room is counted in frames per channel: 11520 floats for two channels give 5760. The lower
  // bound of 1 avoids a division by zero.
  size_t room = out.size() / std::max<size_t>(decoder.channels_, 1);
  int frame_size = static_cast<int>(std::min<size_t>(room, kOpusMaxFrames));
  if (frame.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  int decoded = decoder.api_->decode_float(decoder.state_, frame.data(), static_cast<int32_t>(frame.size()), out.data(),
                                           frame_size, 0);
  if (decoded < 0) return std::nullopt;
  // libopus returns samples per channel, so 960 decoded in stereo become 1920 floats.
  return std::min(static_cast<size_t>(decoded) * decoder.channels_, out.size());
}

std::optional<std::vector<float>> opus_decode(OpusDecoder& decoder, std::span<const uint8_t> frame) {
  std::vector<float> samples(static_cast<size_t>(decoder.channels()) * kOpusMaxFrames, 0.0f);
  auto written = opus_decode_into(decoder, frame, samples);
  if (!written) return std::nullopt;
  samples.resize(*written);
  return samples;
}

}  // namespace corvanta::viewer::audio
