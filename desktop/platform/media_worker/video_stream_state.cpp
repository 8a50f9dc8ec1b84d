/*
 * Runs one host's video from encoded frames to published pictures. Submitted frames wait in
 * encoded_ until the decoder takes them; polling pulls pictures, holds them in decoded_ until
 * their due time and passes them to the publication target under a memory budget. Every configure
 * or reset that goes through raises the epoch and makes a new stamp, and pictures with another
 * stamp are dropped. A stream must be configured before it takes frames, and again after a reset.
 */
#include "desktop/platform/media_worker/video_stream_state.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace corvanta::viewer {
namespace {

// Adapts GstDecoder to the StreamDecoder interface, forwarding the calls and owning the decoder.
class GstStreamDecoder final : public StreamDecoder {
 public:
  explicit GstStreamDecoder(std::unique_ptr<GstDecoder> decoder) : decoder_(std::move(decoder)) {}
  Expected<void, DecoderError> configure(const VideoFormatRecord& format, const VideoStreamStamp& stamp,
                                         const DecoderLimits& limits) override {
    return decoder_->configure(format, stamp, limits);
  }
  Expected<PushResult, DecoderError> push(const EncodedFrame& frame, const VideoStreamStamp& expected) override {
    return decoder_->push(frame, expected);
  }
  Expected<std::optional<DecodedFrame>, PullError> pull() override {
    // A zero timeout keeps the worker from waiting here for a picture.
    return decoder_->pull(Clock::Duration::zero());
  }
  Expected<void, DecoderError> reset(const void* identity) override { return decoder_->reset(identity); }
  void close() override { decoder_->close(); }
  // Reads and clears the flag in one atomic step, so a restart request is reported once and one
  // raised meanwhile is not lost.
  bool take_restart() override { return decoder_->restart_flag()->exchange(false); }

 private:
  std::unique_ptr<GstDecoder> decoder_;
};

// a + b <= limit, without overflowing.
bool fits(uint64_t a, uint64_t b, uint64_t limit) { return b <= limit && a <= limit - b; }

}  // namespace

std::unique_ptr<StreamDecoder> wrap_gst_decoder(std::unique_ptr<GstDecoder> decoder) {
  return std::make_unique<GstStreamDecoder>(std::move(decoder));
}

VideoStreamState::VideoStreamState(std::unique_ptr<StreamDecoder> decoder, const DecoderLimits& limits,
                                   std::shared_ptr<FrameBudget> budget, std::unique_ptr<PublicationTarget> target)
    : decoder_(std::move(decoder)), limits_(limits), budget_(std::move(budget)), target_(std::move(target)) {}

void VideoStreamState::empty_queues() {
  encoded_.clear();
  encoded_bytes_ = 0;
  decoded_.clear();
  decoded_bytes_ = 0;
}

// Refuses to wrap at the largest value, since a repeated epoch could make an old stamp look
// current.
bool VideoStreamState::next_epoch() {
  if (epoch_ == std::numeric_limits<uint64_t>::max()) return false;
  ++epoch_;
  return true;
}

// From here on publish_decoded_frame takes frames with this stamp alone. The row of budget
// refusals starts again from zero.
void VideoStreamState::begin_publishing(const VideoStreamStamp& stamp) {
  current_ = stamp;
  publishing_stamp_ = stamp;
  refusals_in_row_ = 0;
  // Dropping the handle tells the budget that this configuration is over.
  publishing_handle_.reset();
}

Expected<VideoStreamStamp, DecoderError> VideoStreamState::configure_video_stream(
    const VideoFormatRecord& format, uint32_t generation) {
  // Cleared before any check, so a refused format leaves the stream stopped and empty instead of
  // running on with the old one.
  started_ = false;
  empty_queues();
  if (closed_) return std::unexpected(DecoderError::Cancelled);
  if (refuses_generation(generation)) return std::unexpected(DecoderError::InvalidData);
  if (format.width < 1 || format.width > kMaxSide || format.height < 1 || format.height > kMaxSide) {
    return std::unexpected(DecoderError::InvalidData);
  }
  if (!next_epoch()) return std::unexpected(DecoderError::Cancelled);
  Expected<void, DecoderError> reset{};
  // The first configuration has nothing to reset. A failed reset is reported only after the new
  // stamp is in place, so pictures of the old configuration are shut out either way.
  if (current_) reset = decoder_->reset(identity());
  const VideoStreamStamp stamp{identity(), epoch_, format.stream_id, generation};
  begin_publishing(stamp);
  if (!reset) return std::unexpected(reset.error());
  if (auto configured = decoder_->configure(format, stamp, limits_); !configured) {
    return std::unexpected(configured.error());
  }
  // Recorded only on success; a failed configure leaves the highest and the refused generation as
  // they were.
  highest_generation_ = generation;
  refused_generation_.reset();
  started_ = true;
  return stamp;
}

Expected<StreamOutcome, DecoderError> VideoStreamState::submit_encoded_frame(const EncodedFrame& frame) {
  // Sequences must rise strictly, and last_accepted_ survives both configure and reset: after 4, a
  // second 4 is cancelled even in a newer generation.
  if (!current_ || !started_ || frame.stream_id != current_->stream_id || frame.generation != current_->generation ||
      (last_accepted_ && frame.sequence <= *last_accepted_)) {
    return std::unexpected(DecoderError::Cancelled);
  }
  if (limits_.input_bytes == 0 || encoded_.size() >= limits_.input_buffers ||
      !fits(encoded_bytes_, frame.data.size(), limits_.input_bytes)) {
    // Full changes nothing, so the same frame may be submitted again later.
    return StreamOutcome::Full;
  }
  last_accepted_ = frame.sequence;
  encoded_bytes_ += frame.data.size();
  encoded_.push_back(frame);
  return feed_decoder();
}

// Pushes queued frames in order until the queue is empty or the decoder stops taking them.
Expected<StreamOutcome, DecoderError> VideoStreamState::feed_decoder() {
  if (!current_) return std::unexpected(DecoderError::Cancelled);
  while (!encoded_.empty()) {
    const EncodedFrame& front = encoded_.front();
    if (front.stream_id != current_->stream_id || front.generation != current_->generation) {
      return std::unexpected(DecoderError::InvalidData);
    }
    auto pushed = decoder_->push(front, *current_);
    if (!pushed) {
      // The decoder's failure is the answer; the reset only clears what it left.
      (void)reset_video_stream(current_->generation, static_cast<uint8_t>(ResetMode::Error));
      return std::unexpected(pushed.error());
    }
    switch (*pushed) {
      case PushResult::Busy:
        // The front frame stays queued and is tried again at the next submit or poll.
        return StreamOutcome::Progress;
      case PushResult::Discarded:
        // A discard empties the whole queue, not just the frame that was pushed.
        encoded_.clear();
        encoded_bytes_ = 0;
        return StreamOutcome::Dropped;
      case PushResult::Accepted:
        // The size is taken off before the pop, because front refers into the queue and dangles
        // afterwards.
        encoded_bytes_ -= front.data.size();
        encoded_.pop_front();
        break;
    }
  }
  return StreamOutcome::Progress;
}

// The one queue counts against both the decode and the display limits, so the tighter of the two
// decides. A byte limit of zero admits nothing.
bool VideoStreamState::decoded_fits(uint64_t size) const {
  return decoded_.size() < limits_.decode_frames && decoded_.size() < limits_.display_frames &&
         limits_.decode_bytes != 0 && limits_.display_bytes != 0 && fits(decoded_bytes_, size, limits_.decode_bytes) &&
         fits(decoded_bytes_, size, limits_.display_bytes);
}

// Pulls at most one picture, publishes what is due, then feeds the decoder again.
Expected<StreamOutcome, DecoderError> VideoStreamState::poll_decoded_frames(double now,
                                                                                desktop::PlayoutEstimator& playout) {
  if (!std::isfinite(now)) return std::unexpected(DecoderError::InvalidData);
  if (!started_) return std::unexpected(DecoderError::Cancelled);

  auto pulled = decoder_->pull();
  if (!pulled) {
    // A failure stamped by an earlier configuration is ignored, and the poll carries on.
    if (pulled.error().stamp == current_) {
      // The decoder's failure is the answer; the reset only clears what it left.
      (void)reset_video_stream(pulled.error().stamp.generation, static_cast<uint8_t>(ResetMode::Error));
      return std::unexpected(pulled.error().code);
    }
  } else if (auto& frame = *pulled) {
    const uint64_t size = frame->pixels.size;
    // A picture that is stale or does not fit is dropped without an error and does not touch the
    // playout estimate.
    if (frame->metadata.stamp == current_ && decoded_fits(size)) {
      const double delay = playout.update_playout_delay(static_cast<int64_t>(frame->metadata.timestamp), now);
      decoded_bytes_ += size;
      // With now at 100 and a delay of 30, the picture is due at 130.
      decoded_.push_back(DueFrame{now + delay, std::move(*frame)});
    }
  }

  // Only the front is looked at: a frame already due waits behind one that is not.
  while (!decoded_.empty() && decoded_.front().due <= now) {
    DecodedFrame frame = std::move(decoded_.front().frame);
    decoded_bytes_ -= frame.pixels.size;
    decoded_.pop_front();
    const uint64_t sequence = frame.metadata.sequence;
    if (frame.metadata.stamp != current_ || (last_presented_ && sequence <= *last_presented_)) continue;
    const uint8_t code = publish_decoded_frame(std::move(frame));
    if (code != kDecoderHealthy) {
      // The presentation's failure is the answer; the reset only clears what it left.
      (void)reset_video_stream(highest_generation_, static_cast<uint8_t>(ResetMode::Error));
      // The cast relies on failure codes having the numeric values of DecoderError.
      return std::unexpected(static_cast<DecoderError>(code));
    }
    last_presented_ = sequence;
  }
  return feed_decoder();
}

Expected<VideoStreamStamp, DecoderError> VideoStreamState::reset_video_stream(uint32_t generation,
                                                                              uint8_t mode) {
  started_ = false;
  empty_queues();
  // The generation never goes down: a reset to 2 after 3 keeps 3.
  generation = std::max(generation, highest_generation_);
  highest_generation_ = generation;
  // A session reset also bars its generation, until a later configure succeeds and lifts the bar.
  if (mode == static_cast<uint8_t>(ResetMode::Session)) refused_generation_ = generation;
  if (!next_epoch()) return std::unexpected(DecoderError::Cancelled);
  const VideoStreamStamp stamp{identity(), epoch_, current_ ? current_->stream_id : 0, generation};
  current_ = stamp;
  // The stream stays stopped even when this succeeds; configure_video_stream has to start it
  // again.
  auto reset = decoder_->reset(identity());
  begin_publishing(stamp);
  if (!reset) return std::unexpected(reset.error());
  return stamp;
}

// The error side has two meanings: kDecoderHealthy means the budget is short for now and the frame
// is given up quietly, any other code is a real failure.
Expected<std::optional<BudgetReservation>, uint8_t> VideoStreamState::reserve_or_refuse(
    const BudgetAmounts& amounts) {
  auto reserved = budget_->reserve(amounts);
  if (!reserved) return std::unexpected(decoder_code(reserved.error()));
  if (*reserved) return std::move(*reserved);
  // Out of memory for a moment is not a failure; thirty times in a row is.
  ++total_refusals_;
  // Stops at the maximum, since wrapping to zero would make a long shortage look new.
  if (refusals_in_row_ < std::numeric_limits<uint32_t>::max()) ++refusals_in_row_;
  return std::unexpected(refusals_in_row_ >= kMaxRefusalsInRow ? decoder_code(DecoderError::DeviceLost)
                                                               : kDecoderHealthy);
}

uint8_t VideoStreamState::publish_decoded_frame(DecodedFrame frame) {
  const uint64_t sequence = frame.metadata.sequence;
  // An equal sequence passes here, but poll_decoded_frames has already filtered out repeats.
  if (!publishing_stamp_ || frame.metadata.stamp != *publishing_stamp_ ||
      (last_published_ && sequence < *last_published_)) {
    return decoder_code(DecoderError::Cancelled);
  }
  if (!frame_layout_valid(frame)) return decoder_code(DecoderError::InvalidData);
  if (!frame.reservation) {
    const uint64_t size = frame.pixels.size;
    auto reserved = reserve_or_refuse({1, size, 1, size});
    if (!reserved) return reserved.error();
    // A frame that came without a reservation is charged here; one that brought its own must have
    // it from this same budget.
    frame.reservation = std::move(*reserved);
  } else if (!frame.reservation->belongs_to(*budget_)) {
    return decoder_code(DecoderError::Cancelled);
  }
  // Taken with the first frame of a configuration and kept until begin_publishing drops it.
  if (!publishing_handle_) {
    auto handle = reserve_or_refuse({});
    if (!handle) return handle.error();
    publishing_handle_ = std::move(*handle);
  }
  const uint8_t code = target_->publish_frame(std::move(frame));
  // A quiet refusal returned earlier, so only a frame the target took ends the row of refusals.
  if (code == kDecoderHealthy) {
    last_published_ = sequence;
    refusals_in_row_ = 0;
  }
  return code;
}

}  // namespace corvanta::viewer
