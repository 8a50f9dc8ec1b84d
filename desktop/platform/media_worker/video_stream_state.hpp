#pragma once
// One desktop stream's video between the wire and the screen: the format in
// force, a bounded queue of encoded frames fed to the decoder strictly in
// order, and a bounded queue of decoded frames held until their playout time.
// Everything carries the stamp of the configuration it belongs to, and
// anything stamped otherwise than the current one is dropped, so neither a
// reconfiguration nor a reset lets an older frame reach the screen.
//
// Runs on the media thread only; no operation waits.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "core/base/expected.hpp"
#include "desktop/core/video_playout.hpp"
#include "desktop/platform/decoder/decoded_frame.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"
#include "desktop/platform/decoder/frame_budget.hpp"
#include "desktop/platform/decoder/gst_decoder.hpp"
#include "desktop/platform/decoder/video_stream_stamp.hpp"

namespace corvanta::viewer {

// What the stream state needs of a decoder; the media worker gives it the
// GStreamer one, tests a scripted one.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  virtual Expected<void, DecoderError> configure(const VideoFormatRecord& format, const VideoStreamStamp& stamp,
                                                 const DecoderLimits& limits) = 0;
  virtual Expected<PushResult, DecoderError> push(const EncodedFrame& frame,
                                                  const VideoStreamStamp& expected) = 0;
  // At most one frame, without waiting.
  virtual Expected<std::optional<DecodedFrame>, PullError> pull() = 0;
  virtual Expected<void, DecoderError> reset(const void* identity) = 0;
  // From now on configure, push and pull answer `Cancelled` or nothing.
  virtual void close() {}
  // Whether the pipeline was rebuilt since the last call; clears the flag.
  virtual bool take_restart() { return false; }
};

std::unique_ptr<StreamDecoder> wrap_gst_decoder(std::unique_ptr<GstDecoder> decoder);

// Where a due frame goes: the host's entry in the media worker's shared
// state. Answers `kDecoderHealthy` or a `DecoderError` code; a frame that no
// longer fits the entry is dropped quietly with `kDecoderHealthy`.
class PublicationTarget {
 public:
  virtual ~PublicationTarget() = default;
  virtual uint8_t publish_frame(DecodedFrame frame) = 0;
};

enum class StreamOutcome : uint8_t {
  Progress = 0,
  Full = 1,     // the frame was not taken; offer it again later
  Dropped = 2,  // the decoder discarded its input; wait for a key frame
};

// Modes of a reset; only a reset the session asks for refuses its generation.
enum class ResetMode : uint8_t { Session = 0, Failure = 1, Error = 2, Shutdown = 3 };

class VideoStreamState {
 public:
  static constexpr uint32_t kMaxSide = 3840;
  static constexpr uint32_t kMaxRefusalsInRow = 30;

  VideoStreamState(std::unique_ptr<StreamDecoder> decoder, const DecoderLimits& limits,
                   std::shared_ptr<FrameBudget> budget, std::unique_ptr<PublicationTarget> target);
  VideoStreamState(const VideoStreamState&) = delete;
  VideoStreamState& operator=(const VideoStreamState&) = delete;

  Expected<VideoStreamStamp, DecoderError> configure_video_stream(const VideoFormatRecord& format,
                                                                  uint32_t generation);
  Expected<StreamOutcome, DecoderError> submit_encoded_frame(const EncodedFrame& frame);
  Expected<StreamOutcome, DecoderError> poll_decoded_frames(double now, desktop::PlayoutEstimator& playout);
  Expected<VideoStreamStamp, DecoderError> reset_video_stream(uint32_t generation, uint8_t mode);
  Expected<StreamOutcome, DecoderError> feed_decoder();

  // Hands a due frame to the target; `kDecoderHealthy` or a code.
  uint8_t publish_decoded_frame(DecodedFrame frame);

  void close() { closed_ = true; }
  StreamDecoder& decoder() { return *decoder_; }

  const void* identity() const { return this; }
  const std::optional<VideoStreamStamp>& current_stamp() const { return current_; }
  bool started() const { return started_; }
  uint32_t highest_generation() const { return highest_generation_; }
  // Whether a configuration for this generation would be refused: it is older
  // than one already used, or a reset held it back.
  bool refuses_generation(uint32_t generation) const {
    return generation < highest_generation_ || (refused_generation_ && generation <= *refused_generation_);
  }
  size_t encoded_count() const { return encoded_.size(); }
  uint64_t encoded_bytes() const { return encoded_bytes_; }
  size_t decoded_count() const { return decoded_.size(); }
  uint64_t decoded_bytes() const { return decoded_bytes_; }
  uint64_t total_refusals() const { return total_refusals_; }

 private:
  struct DueFrame {
    double due = 0;
    DecodedFrame frame;
  };

  void empty_queues();
  bool next_epoch();
  void begin_publishing(const VideoStreamStamp& stamp);
  bool decoded_fits(uint64_t size) const;
  Expected<std::optional<BudgetReservation>, uint8_t> reserve_or_refuse(const BudgetAmounts& amounts);

  std::unique_ptr<StreamDecoder> decoder_;
  DecoderLimits limits_;
  std::shared_ptr<FrameBudget> budget_;
  std::unique_ptr<PublicationTarget> target_;

  std::optional<VideoStreamStamp> current_;
  bool started_ = false;
  bool closed_ = false;
  uint64_t epoch_ = 0;
  uint32_t highest_generation_ = 0;
  std::optional<uint32_t> refused_generation_;
  std::optional<uint64_t> last_accepted_;
  std::optional<uint64_t> last_presented_;
  std::deque<EncodedFrame> encoded_;
  uint64_t encoded_bytes_ = 0;
  std::deque<DueFrame> decoded_;
  uint64_t decoded_bytes_ = 0;

  // Publishing: the stamp frames are published under, the last sequence out,
  // refusals for lack of budget, and a zero reservation that keeps the budget
  // alive and tells it when a configuration ends.
  std::optional<VideoStreamStamp> publishing_stamp_;
  std::optional<uint64_t> last_published_;
  uint32_t refusals_in_row_ = 0;
  uint64_t total_refusals_ = 0;
  std::optional<BudgetReservation> publishing_handle_;
};

}  // namespace corvanta::viewer
