/*
 * Wraps a playback stream of libasound, reached through function pointers resolved at run time.
 * load_alsa yields an AlsaApi without a stream; alsa_open then gives it one, and the write, queue
 * and delay calls work on that stream until it is closed. They share one error policy: -EPIPE is
 * an xrun and is repaired by preparing the stream again, while other device errors, apart from a
 * full device on write, close it. After such a close alsa_open is needed before sound can be
 * written again.
 */
#include "desktop/platform/audio/alsa_pcm.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "core/base/error.hpp"
#include "desktop/core/daemon_records.hpp"

namespace corvanta::viewer::audio {

namespace {

// These restate libasound's own constants, since the calls go through plain int parameters. They
// must match its ABI: for instance, 14 is little-endian 32-bit float and 3 is interleaved
// read/write access.
constexpr int kStreamPlayback = 0;
constexpr int kModeNonBlocking = 1;
constexpr int kFormatFloatLe = 14;
constexpr int kAccessRwInterleaved = 3;
constexpr int kSoftResample = 1;
constexpr uint64_t kMinLatencyUs = 1000;
constexpr uint64_t kMaxLatencyUs = 200000;

std::unexpected<AlsaError> fail(AlsaError error) { return std::unexpected(error); }

}  // namespace

AlsaApi::AlsaApi(DynamicLibrary library, AlsaEntryPoints entry, std::string device)
    : library_(std::move(library)), entry_(entry), device_(std::move(device)) {}

// The handle is taken out of the source, so the moved-from object's destructor finds no stream and
// does not close the one that now lives here.
AlsaApi::AlsaApi(AlsaApi&& other) noexcept
    : library_(std::move(other.library_)),
      entry_(other.entry_),
      device_(std::move(other.device_)),
      pcm_(std::exchange(other.pcm_, nullptr)),
      channels_(std::exchange(other.channels_, 0)),
      buffer_size_(std::exchange(other.buffer_size_, 0)) {}

AlsaApi::~AlsaApi() { close_stream(); }

AlsaApi AlsaApi::rewired(AlsaEntryPoints entry) && {
  // The stream has to be closed through the entry points that opened it, before they are replaced.
  // The returned object starts without a stream.
  close_stream();
  return AlsaApi(std::move(library_), entry, std::move(device_));
}

// May be called repeatedly. Dropping first discards pending frames so that closing need not play
// them out; both results are ignored because the handle is forgotten either way.
void AlsaApi::close_stream() {
  if (!pcm_) return;
  entry_.drop(pcm_);
  entry_.close(pcm_);
  pcm_ = nullptr;
  channels_ = 0;
  buffer_size_ = 0;
}

Expected<void, AlsaError> AlsaApi::drain() {
  if (!pcm_) return {};
  // A drop leaves the PCM stopped, and it must be prepared again before it accepts frames.
  if (entry_.drop(pcm_) < 0 || entry_.prepare(pcm_) < 0) {
    close_stream();
    return fail(AlsaError::DeviceFailed);
  }
  return {};
}

// Needs an open stream. When prepare fails, callers pass on DeviceFailed through TRY and do not
// reach their XrunRepaired result, so that error means the stream is still usable.
Expected<void, AlsaError> AlsaApi::repair_xrun() {
  if (entry_.prepare(pcm_) < 0) {
    close_stream();
    return fail(AlsaError::DeviceFailed);
  }
  return {};
}

std::optional<AlsaApi> load_alsa(std::string device, const std::string& library) {
  // Immediate binding makes a library with unresolvable symbols fail here and not in the middle of
  // playback.
  auto opened = DynamicLibrary::open(library, RTLD_NOW);
  if (!opened) return std::nullopt;
  AlsaEntryPoints entry;
  bool found = opened->resolve(entry.open, "snd_pcm_open") && opened->resolve(entry.close, "snd_pcm_close") &&
               opened->resolve(entry.set_params, "snd_pcm_set_params") &&
               opened->resolve(entry.writei, "snd_pcm_writei") && opened->resolve(entry.delay, "snd_pcm_delay") &&
               opened->resolve(entry.avail, "snd_pcm_avail") && opened->resolve(entry.drop, "snd_pcm_drop") &&
               opened->resolve(entry.prepare, "snd_pcm_prepare") &&
               opened->resolve(entry.get_params, "snd_pcm_get_params");
  if (!found) return std::nullopt;
  return std::optional<AlsaApi>(std::in_place, std::move(*opened), entry, std::move(device));
}

unsigned alsa_latency_us(uint64_t byte_budget, uint32_t rate, uint8_t channels) {
  // Channels and rate are divisors and must not be zero. 4096 bytes of stereo are 512 frames,
  // which at 48000 Hz give 10666 us.
  uint64_t frames = byte_budget / (uint64_t{channels} * sizeof(float));
  uint64_t scaled;
  // Saturating is harmless, because even UINT64_MAX divided by the largest rate is far above the
  // upper clamp.
  if (__builtin_mul_overflow(frames, uint64_t{1'000'000}, &scaled)) scaled = UINT64_MAX;
  return static_cast<unsigned>(std::clamp(scaled / rate, kMinLatencyUs, kMaxLatencyUs));
}

Expected<void, AlsaError> alsa_open(AlsaApi& api, uint32_t rate, uint8_t channels, uint64_t byte_budget) {
  if (!desktop::check_audio_format(rate, channels)) return fail(AlsaError::InvalidInput);
  // A refused format leaves an earlier stream open, but from here on it is gone, even if the
  // budget or the device then fails.
  api.close_stream();
  uint64_t frame_bytes = uint64_t{channels} * sizeof(float);
  if (byte_budget < frame_bytes) return fail(AlsaError::InvalidInput);
  AlsaPcm* pcm = nullptr;
  if (api.entry_.open(&pcm, api.device_.c_str(), kStreamPlayback, kModeNonBlocking) < 0 || !pcm) {
    return fail(AlsaError::DeviceFailed);
  }
  // Stored before the set-up so that close_stream can release the handle if configuring fails.
  api.pcm_ = pcm;
  unsigned latency = alsa_latency_us(byte_budget, rate, channels);
  unsigned long buffer_size = 0;
  unsigned long period_size = 0;
  // The latency is only a request; the sizes the device really chose are read back afterwards.
  bool configured =
      api.entry_.set_params(pcm, kFormatFloatLe, kAccessRwInterleaved, channels, rate, kSoftResample, latency) >= 0 &&
      api.entry_.get_params(pcm, &buffer_size, &period_size) >= 0;
  // A device buffer larger than the budget would hold more sound than the
  // viewer is willing to lag behind.
  uint64_t buffer_bytes;
  if (!configured || buffer_size == 0 || __builtin_mul_overflow(uint64_t{buffer_size}, frame_bytes, &buffer_bytes) ||
      buffer_bytes > byte_budget) {
    api.close_stream();
    return fail(AlsaError::NotConfigured);
  }
  api.channels_ = channels;
  api.buffer_size_ = buffer_size;
  return {};
}

Expected<uint64_t, AlsaError> alsa_queued_frames(AlsaApi& api) {
  if (!api.pcm_) return 0;
  long available = api.entry_.avail(api.pcm_);
  if (available == -EPIPE) {
    TRY(api.repair_xrun());
    return fail(AlsaError::XrunRepaired);
  }
  // More free space than the buffer holds would make the subtraction below wrap around.
  if (available < 0 || static_cast<unsigned long>(available) > api.buffer_size_) {
    api.close_stream();
    return fail(AlsaError::DeviceFailed);
  }
  return api.buffer_size_ - static_cast<unsigned long>(available);
}

Expected<uint64_t, AlsaError> alsa_write(AlsaApi& api, std::span<const float> samples, uint64_t frames) {
  if (!api.pcm_) return fail(AlsaError::DeviceFailed);
  uint64_t expected_samples;
  // The sample count is checked before the samples are scanned, and the multiplication is checked
  // so that a huge frame count cannot wrap into a matching size.
  if (api.channels_ == 0 || __builtin_mul_overflow(frames, uint64_t{api.channels_}, &expected_samples) ||
      expected_samples != samples.size() ||
      !desktop::all_samples_finite(samples)) {
    return fail(AlsaError::InvalidInput);
  }
  if (frames == 0) return 0;
  // The device may take fewer frames than offered, so callers must go by the returned count.
  long written = api.entry_.writei(api.pcm_, samples.data(), frames);
  if (written == -EPIPE) {
    TRY(api.repair_xrun());
    return fail(AlsaError::XrunRepaired);
  }
  // The device is full: not an error, the worker tries again next cycle.
  if (written == -EAGAIN) return 0;
  if (written < 0) {
    api.close_stream();
    return fail(AlsaError::DeviceFailed);
  }
  return static_cast<uint64_t>(written);
}

Expected<long, AlsaError> alsa_delay(AlsaApi& api) {
  if (!api.pcm_) return 0;
  long delay = 0;
  int result = api.entry_.delay(api.pcm_, &delay);
  if (result == -EPIPE) {
    TRY(api.repair_xrun());
    // The repaired stream holds no queued sound, so its delay is zero. Unlike a write, this query
    // does not report the xrun.
    return 0;
  }
  if (result < 0 || delay < 0) {
    api.close_stream();
    return fail(AlsaError::DeviceFailed);
  }
  return delay;
}

}  // namespace corvanta::viewer::audio
