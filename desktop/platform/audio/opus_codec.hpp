#pragma once
// libopus bound at run time, and the decoder that turns packet frames into
// interleaved f32 PCM.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/expected.hpp"
#include "desktop/platform/audio/dynamic_library.hpp"

namespace corvanta::viewer::audio {

struct OpusDecoderHandle;  // libopus' OpusDecoder
struct OpusEncoderHandle;  // libopus' OpusEncoder

inline constexpr int kOpusMaxFrames = 5760;  // 120 ms at 48 kHz, the longest Opus frame
inline constexpr const char* kOpusLibrary = "libopus.so.0";

struct OpusApi {
  DynamicLibrary library;
  OpusDecoderHandle* (*decoder_create)(int32_t rate, int channels, int* error) = nullptr;
  int (*decode_float)(OpusDecoderHandle*, const unsigned char* data, int32_t length, float* pcm, int frame_size,
                      int decode_fec) = nullptr;
  void (*decoder_destroy)(OpusDecoderHandle*) = nullptr;
  // Required to be present so a broken library is refused early; only tests call them.
  OpusEncoderHandle* (*encoder_create)(int32_t rate, int channels, int application, int* error) = nullptr;
  int32_t (*encode_float)(OpusEncoderHandle*, const float* pcm, int frame_size, unsigned char* data,
                          int32_t max_bytes) = nullptr;
  void (*encoder_destroy)(OpusEncoderHandle*) = nullptr;
};

// dlopen with lazy binding and the six entry points; the error is dlerror's text.
Expected<std::shared_ptr<const OpusApi>, std::string> load_opus(const std::string& library);

class OpusDecoder {
 public:
  OpusDecoder(OpusDecoder&& other) noexcept;
  OpusDecoder& operator=(OpusDecoder&& other) noexcept;
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;
  ~OpusDecoder();

  uint8_t channels() const { return channels_; }

 private:
  friend std::optional<OpusDecoder> opus_decoder_new(std::shared_ptr<const OpusApi>, uint32_t, uint8_t);
  friend std::optional<size_t> opus_decode_into(OpusDecoder&, std::span<const uint8_t>, std::span<float>);
  OpusDecoder(std::shared_ptr<const OpusApi> api, OpusDecoderHandle* state, uint8_t channels);

  std::shared_ptr<const OpusApi> api_;
  OpusDecoderHandle* state_;
  uint8_t channels_;
};

std::optional<OpusDecoder> opus_decoder_new(std::shared_ptr<const OpusApi> api, uint32_t rate, uint8_t channels);

// Decodes one frame into `out` (room for channels × 5760 samples); the number
// of samples written, or nothing when libopus refused the frame.
std::optional<size_t> opus_decode_into(OpusDecoder& decoder, std::span<const uint8_t> frame, std::span<float> out);

// One frame as a fresh buffer of exactly the decoded samples (its capacity
// stays channels × 5760).
std::optional<std::vector<float>> opus_decode(OpusDecoder& decoder, std::span<const uint8_t> frame);

}  // namespace corvanta::viewer::audio
