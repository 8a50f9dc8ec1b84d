/*
 * Feeds access units into a GStreamer pipeline and copies the decoded pictures out as frames paid
 * for from a budget. push numbers each unit and records it as in flight; pull polls the bus and
 * the sink, and process_sample uses the number to pair a picture with its unit. They share one
 * pipeline under the state lock, and configure has to build it first. After a bus error fail_pull
 * may rebuild the pipeline, and the next push then tells the caller to start again from a key
 * frame. Other failures in pull drop the pipeline.
 */
#include "desktop/platform/decoder/gst_decoder.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/base/error.hpp"
#include "desktop/platform/decoder/annex_b.hpp"
#include "desktop/platform/decoder/decode_pipeline.hpp"
#include "desktop/platform/decoder/decoded_sample.hpp"

namespace corvanta::viewer {

using namespace std::chrono_literals;

namespace {

constexpr auto kStallWindow = 3s;
// A sample the budget cannot pay for is reported once by push after the first limit and ends the
// pipeline in process_sample after the second, so the first must stay the shorter.
constexpr auto kHeldReportAfter = 1s;
constexpr auto kHeldGiveUpAfter = 3s;
constexpr auto kRestartWindow = 10s;
constexpr auto kPollSlice = 5ms;
constexpr uint64_t kMaxTimestamp = uint64_t{1} << 63;

}  // namespace

// The window is fixed and starts at the first restart in it. Calls at 0 s and 4 s are allowed, one
// at 6 s makes the count 3 and is refused, and one at 10 s opens a new window.
bool RestartLimiter::allow(Clock::Instant now) {
  if (!window_start || now - *window_start >= kRestartWindow) {
    window_start = now;
    count = 1;
    return true;
  }
  // Stops at 255, because wrapping to 0 would allow restarts again inside the same window.
  if (count < std::numeric_limits<uint8_t>::max()) ++count;
  return count < 3;
}

Expected<std::unique_ptr<GstDecoder>, DecoderError> GstDecoder::create(std::shared_ptr<FrameBudget> budget,
                                                                             const Clock& clock) {
  auto api = TRY(gstreamer_for_decoder());
  return std::make_unique<GstDecoder>(std::move(api), std::move(budget), clock);
}

// Only a reference to the clock is kept, so the clock must outlive the decoder. A null budget is
// accepted and makes configure create one for each pipeline.
GstDecoder::GstDecoder(std::shared_ptr<const GstApi> api, std::shared_ptr<FrameBudget> budget, const Clock& clock)
    : api_(std::move(api)), budget_(std::move(budget)), clock_(clock) {}

GstDecoder::~GstDecoder() { close(); }

void GstDecoder::signal() {
  {
    std::lock_guard lock(signal_mutex_);
    ++signals_;
  }
  signal_cv_.notify_all();
}

uint64_t GstDecoder::signal_count() {
  std::lock_guard lock(signal_mutex_);
  return signals_;
}

// Compares counts instead of waiting for a bare notification, so a signal sent between reading
// seen and arriving here ends the wait at once.
void GstDecoder::wait_for_signal(uint64_t seen, Clock::Duration limit) {
  std::unique_lock lock(signal_mutex_);
  signal_cv_.wait_for(lock, limit, [&] { return signals_ != seen; });
}

Expected<void, DecoderError> GstDecoder::configure(const VideoFormatRecord& format,
                                                   const VideoStreamStamp& stamp, const DecoderLimits& limits) {
  if (closed_.load(std::memory_order_acquire)) return std::unexpected(DecoderError::Cancelled);
  {
    auto guard = state_.lock_unless_poisoned();
    if (!guard) return std::unexpected(DecoderError::DeviceLost);
    Slot& slot = **guard;
    if (slot) {
      // Moved out before stopping, so a failed stop or a failed build leaves no pipeline behind
      // instead of a half-stopped one.
      Slot previous = std::move(slot);
      if (!previous->stop()) return std::unexpected(DecoderError::DeviceLost);
    }
    std::shared_ptr<FrameBudget> budget = budget_;
    if (!budget) {
      if (!limits.all_nonzero()) return std::unexpected(DecoderError::InvalidData);
      budget = FrameBudget::create(limits);
    }
    slot = TRY(build_decode_pipeline(api_, format, stamp, limits, budget, clock_.now()));
  }
  signal();
  return {};
}

Expected<PushResult, DecoderError> GstDecoder::push(const EncodedFrame& frame, const VideoStreamStamp& expected) {
  if (closed_.load(std::memory_order_acquire)) return std::unexpected(DecoderError::Cancelled);
  auto guard = state_.lock_unless_poisoned();
  if (!guard) return std::unexpected(DecoderError::DeviceLost);
  Slot& slot = **guard;
  if (!slot) return std::unexpected(DecoderError::Cancelled);
  DecodePipeline& p = *slot;
  // Frames of an earlier stream or generation are turned away before they can change any pipeline
  // state.
  if (p.stamp != expected || frame.stream_id != expected.stream_id || frame.generation != expected.generation ||
      frame.timestamp >= kMaxTimestamp)
    return std::unexpected(DecoderError::Cancelled);
  // Set when fail_pull rebuilt the pipeline. The new one has seen no key frame, so this frame is
  // not sent, and the flag is cleared to report the restart once.
  if (p.flush_requested) {
    p.flush_requested = false;
    return PushResult::Discarded;
  }

  const Clock::Instant now = clock_.now();
  // Units went in but nothing came out for a whole window: the decoder is
  // stuck on them, so they are written off and the stream restarts at a key frame.
  if (!p.in_flight.empty() && p.last_push && now - *p.last_push < kStallWindow && now - p.window_start >= kStallWindow) {
    // Pictures that still come out for these units find no entry in process_sample and are
    // skipped.
    p.in_flight.clear();
    p.in_flight_bytes = 0;
    p.window_start = now;
    return PushResult::Discarded;
  }
  if (p.held_since && now - *p.held_since >= kHeldReportAfter && !p.held_reported) {
    p.held_reported = true;
    return PushResult::Discarded;
  }

  const DecoderLimits& limits = p.limits;
  // A unit needs three times its size free on top of the bytes in flight: 100,000 bytes with
  // 50,000 in flight need a limit of at least 350,000. Once accepted it is charged at its single
  // size.
  uint64_t unit_bytes = 0, tripled = 0, needed = 0;
  if (__builtin_add_overflow(uint64_t{p.prefix.size()}, uint64_t{frame.data.size()}, &unit_bytes) ||
      __builtin_mul_overflow(unit_bytes, uint64_t{3}, &tripled))
    return std::unexpected(DecoderError::InvalidData);
  if (!limits.input_buffers || !limits.input_bytes || p.in_flight.size() >= limits.input_buffers ||
      __builtin_add_overflow(tripled, p.in_flight_bytes, &needed) || needed > limits.input_bytes)
    return PushResult::Busy;

  auto converted = TRY(convert_to_annex_b(frame.data, limits.input_bytes));
  // Keeps the next index below the largest 64-bit value, which GStreamer reads as no timestamp.
  if (p.buffer_index >= std::numeric_limits<uint64_t>::max() - 1) return std::unexpected(DecoderError::InvalidData);
  if (!p.prefix.empty()) converted.insert(converted.begin(), p.prefix.begin(), p.prefix.end());

  GstMiniObjectRef<GstBuffer> buffer(api_->buffer_new_allocate(nullptr, converted.size(), nullptr),
                                     GstMiniObjectUnref{api_.get()});
  if (!buffer) return std::unexpected(DecoderError::DecodeFailed);
  if (api_->buffer_fill(buffer.get(), 0, converted.data(), converted.size()) != converted.size())
    return std::unexpected(DecoderError::DecodeFailed);
  const uint64_t index = p.buffer_index + 1;
  // The timestamp field carries the serial number, not a time; the frame's real timestamp waits in
  // the in-flight entry.
  GST_BUFFER_PTS(buffer.get()) = index;
  // The source takes the buffer whatever it answers.
  if (api_->app_src_push_buffer(reinterpret_cast<GstAppSrc*>(p.source.get()), buffer.release()) != GST_FLOW_OK)
    return std::unexpected(DecoderError::DecodeFailed);

  // Worked out before the entry and the push time change, as it depends on both. After a pause of
  // 3 s or more the stall window starts afresh, so idle time does not count as a stall.
  const bool new_window = p.in_flight.empty() || !p.last_push || now - *p.last_push >= kStallWindow;
  // Cleared only once the source took the buffer, so a push that failed earlier leaves the prefix
  // for the next unit.
  p.prefix.clear();
  p.buffer_index = index;
  p.in_flight[index] = UnitMetadata{p.stamp, frame.sequence, frame.timestamp, unit_bytes};
  p.in_flight_bytes += unit_bytes;
  if (new_window) p.window_start = now;
  p.last_push = now;
  return PushResult::Accepted;
}

// When failed is set only the error counts; pull checks it before it looks at pass.
struct GstDecoder::PassResult {
  Pass pass = Pass::Nothing;
  std::optional<DecodedFrame> frame;
  DecoderError error = DecoderError::DecodeFailed;
  bool failed = false;

  static PassResult fail(DecoderError code) { return PassResult{Pass::Nothing, std::nullopt, code, true}; }
};

// Steps over the sample in `p.held`: a fresh one is matched to its access
// unit first; one that cannot be paid for yet stays held.
GstDecoder::PassResult GstDecoder::process_sample(DecodePipeline& p, bool fresh) {
  const GstApi& api = *api_;
  auto layout = check_decoded_sample(api, p.held->sample.get(), p.width, p.height, p.limits.decode_bytes);
  if (!layout) return PassResult::fail(layout.error());
  GstBuffer* buffer = layout->buffer;
  const uint64_t size = layout->size;

  const Clock::Instant now = clock_.now();
  if (fresh) {
    const uint64_t pts = GST_BUFFER_PTS(buffer);
    std::optional<UnitMetadata> unit;
    // Units up to this picture's number leave the in-flight set, even those that gave no picture.
    // With 5, 6 and 7 in flight, a picture numbered 6 removes 5 and 6 and takes the metadata of 6.
    for (auto it = p.in_flight.begin(); it != p.in_flight.end() && it->first <= pts;) {
      if (it->first == pts) unit = it->second;
      p.in_flight_bytes -= it->second.bytes;
      it = p.in_flight.erase(it);
    }
    p.window_start = now;
    if (!unit) {
      p.held.reset();
      return PassResult{Pass::Retry};
    }
    // Copied because the in-flight entry is gone by the time a held sample is tried again.
    p.held->unit = *unit;
  }

  gsize offset = 0, max_size = 0;
  if (api.buffer_get_sizes(buffer, &offset, &max_size) != size || max_size < size)
    return PassResult::fail(DecoderError::InvalidData);

  const auto& budget = p.budget;
  // Pays for the decoder's own buffer during the copy and ends with this call, while the
  // reservation in kept travels with the frame. Both are needed before any pixel is copied.
  auto copying = budget->reserve({1, max_size, 0, 0});
  if (!copying) return PassResult::fail(copying.error());
  Expected<std::optional<BudgetReservation>, DecoderError> kept = std::nullopt;
  if (*copying) {
    kept = budget->reserve({1, size, 1, size});
    if (!kept) return PassResult::fail(kept.error());
  }
  if (!*copying || !*kept) {
    // Runs from the first refusal until a frame gets out, even if newer samples replace the held
    // one meanwhile.
    if (!p.held_since) p.held_since = now;
    if (now - *p.held_since >= kHeldGiveUpAfter) return PassResult::fail(DecoderError::DeviceLost);
    return PassResult{Pass::Held};
  }

  PixelBuffer pixels = pixels_->take(size);
  if (!pixels.data) return PassResult::fail(DecoderError::DecodeFailed);
  if (api.buffer_extract(buffer, 0, pixels.data.get(), size) != size) return PassResult::fail(DecoderError::DecodeFailed);
  const UnitMetadata& unit = p.held->unit;
  DecodedFrame frame{std::move(pixels), p.width, p.height, layout->stride, std::move(**kept), nullptr,
                     FrameMetadata{unit.stamp, unit.sequence, unit.timestamp, size}};
  if (!frame_layout_valid(frame)) return PassResult::fail(DecoderError::InvalidData);
  // Must follow the copy and the building of the frame: the buffer and the unit reference both
  // live in the held sample.
  p.held.reset();
  p.held_since.reset();
  p.held_reported = false;
  if (closed_.load(std::memory_order_acquire)) return PassResult{Pass::Nothing};
  return PassResult{Pass::Frame, std::move(frame)};
}

// Called with the state lock held. Only a bus error earns a rebuild; a bad sample ends the
// pipeline and reports the code with its stamp.
Expected<std::optional<DecodedFrame>, PullError> GstDecoder::fail_pull(Slot& slot, DecoderError code) {
  const VideoStreamStamp stamp = slot->stamp;
  if (!slot->bus_error_seen) {
    slot.reset();
    return std::unexpected(PullError{stamp, code});
  }
  const Clock::Instant now = clock_.now();
  bool allowed = false;
  {
    auto limiter = limiter_.lock_unless_poisoned();
    if (!limiter) return std::nullopt;
    allowed = (*limiter)->allow(now);
  }
  if (!allowed) {
    slot.reset();
    return std::unexpected(PullError{stamp, code});
  }
  Slot old = std::move(slot);
  if (!old->stop()) return std::unexpected(PullError{stamp, DecoderError::DeviceLost});
  const VideoFormatRecord format = old->format;
  const DecoderLimits limits = old->limits;
  const std::shared_ptr<FrameBudget> budget = old->budget;
  // Numbering carries on in the new pipeline, so an index is not used twice across a restart.
  const uint64_t index = old->buffer_index;
  old.reset();
  auto rebuilt = build_decode_pipeline(api_, format, stamp, limits, budget, now);
  if (!rebuilt) return std::unexpected(PullError{stamp, rebuilt.error()});
  (*rebuilt)->buffer_index = index;
  (*rebuilt)->flush_requested = true;
  slot = std::move(*rebuilt);
  // Nothing in this class clears the flag again; that is up to whoever holds it.
  restart_flag_->store(true, std::memory_order_release);
  return std::nullopt;
}

// Each pass takes the state lock and drops it before waiting, so push, reset and close can get in
// between. The deadline is checked after a pass, so a timeout of 0 still polls once.
Expected<std::optional<DecodedFrame>, PullError> GstDecoder::pull(Clock::Duration timeout) {
  const Clock::Instant deadline = clock_.now() + timeout;
  while (true) {
    if (closed_.load(std::memory_order_acquire)) return std::nullopt;
    uint64_t seen = 0;
    bool retry_now = false;
    {
      auto guard = state_.lock_unless_poisoned();
      if (!guard) return std::nullopt;
      Slot& slot = **guard;
      if (!slot) return std::nullopt;
      DecodePipeline& p = *slot;
      if (GstMiniObjectRef<GstMessage>(api_->bus_pop_filtered(p.bus.get(), GST_MESSAGE_ERROR),
                                       GstMiniObjectUnref{api_.get()})) {
        p.bus_error_seen = true;
        return fail_pull(slot, DecoderError::DecodeFailed);
      }
      bool fresh = false;
      if (GstSample* sample = api_->app_sink_try_pull_sample(reinterpret_cast<GstAppSink*>(p.sink.get()), 0)) {
        // Replaces a sample that was still held, so under a full budget the older picture is lost
        // in favour of the newer one.
        p.held = HeldSample{GstSampleRef(sample, GstSampleUnref{api_.get()}), {}};
        fresh = true;
      }
      if (p.held) {
        PassResult result = process_sample(p, fresh);
        if (result.failed) return fail_pull(slot, result.error);
        switch (result.pass) {
          case Pass::Frame: return std::move(result.frame);
          // Returns without using up the timeout; the held sample is tried again on the next call.
          case Pass::Held:
          case Pass::Nothing: return std::nullopt;
          case Pass::Retry: retry_now = true; break;
        }
      }
      // Read under the state lock, so a configure or reset that gets in afterwards changes the
      // count and cuts the wait short.
      seen = signal_count();
    }
    const Clock::Instant now = clock_.now();
    if (now >= deadline) return std::nullopt;
    // New samples send no signal, so the wait is cut into 5 ms slices to poll the sink: 12 ms left
    // means waits of about 5, 5 and 2.
    if (!retry_now) wait_for_signal(seen, std::min<Clock::Duration>(deadline - now, kPollSlice));
  }
}

// The pipeline is removed even when the identity does not match, and having none counts as
// success. A failed stop outranks a mismatch in the answer.
Expected<void, DecoderError> GstDecoder::reset(const void* identity) {
  bool stopped = true;
  bool same = true;
  {
    auto guard = state_.lock_unless_poisoned();
    if (!guard) return std::unexpected(DecoderError::DeviceLost);
    Slot& slot = **guard;
    if (slot) {
      Slot old = std::move(slot);
      stopped = old->stop();
      same = old->stamp.identity == identity;
    }
  }
  signal();
  if (!stopped) return std::unexpected(DecoderError::DeviceLost);
  if (!same) return std::unexpected(DecoderError::InvalidData);
  return {};
}

void GstDecoder::close() {
  // Set before taking the lock, so a pull between passes or a copy under way sees it. The exchange
  // also tells the first close from later ones, such as the destructor's.
  const bool first = !closed_.exchange(true, std::memory_order_acq_rel);
  {
    // The pipeline goes with the session; a broken lock leaves it to the destructor.
    auto guard = state_.lock_unless_poisoned();
    if (guard) (*guard)->reset();
  }
  pixels_->close();
  // The pipelines' frame pools were freed by their streaming threads into
  // heap arenas that keep the pages: a session's worth (tens of MB at 1080p)
  // would stay resident after it ended and pile up across sessions. Only
  // the session's end gives them back; a new format within the session
  // reuses them.
  if (first) ::malloc_trim(0);
  signal();
}

}  // namespace corvanta::viewer
