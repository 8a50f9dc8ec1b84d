#pragma once
// libasound bound at run time: the default PCM device opened without
// blocking, written without ever waiting inside ALSA, and repaired after an
// xrun by re-preparing the stream.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/expected.hpp"
#include "desktop/platform/audio/dynamic_library.hpp"

namespace corvanta::viewer::audio {

struct AlsaPcm;  // libasound's snd_pcm_t

inline constexpr const char* kAlsaLibrary = "libasound.so.2";

// The nine entry points, in the order they are looked up. Tests drive a fake
// device through a table of their own.
struct AlsaEntryPoints {
  int (*open)(AlsaPcm** pcm, const char* name, int stream, int mode) = nullptr;
  int (*close)(AlsaPcm* pcm) = nullptr;
  int (*set_params)(AlsaPcm* pcm, int format, int access, unsigned channels, unsigned rate, int soft_resample,
                    unsigned latency_us) = nullptr;
  long (*writei)(AlsaPcm* pcm, const void* buffer, unsigned long frames) = nullptr;
  int (*delay)(AlsaPcm* pcm, long* frames) = nullptr;
  long (*avail)(AlsaPcm* pcm) = nullptr;
  int (*drop)(AlsaPcm* pcm) = nullptr;
  int (*prepare)(AlsaPcm* pcm) = nullptr;
  int (*get_params)(AlsaPcm* pcm, unsigned long* buffer_size, unsigned long* period_size) = nullptr;
};

// Error kinds of the output operations.
enum class AlsaError : uint8_t {
  NotConfigured = 0,  // also: the device refused the set-up
  InvalidInput = 1,
  DeviceFailed = 2,  // the stream has been closed
  WrongStream = 4,   // wrong stream key, or not bound
  XrunRepaired = 5,  // re-prepared; queued audio was lost
};

class AlsaApi {
 public:
  AlsaApi(DynamicLibrary library, AlsaEntryPoints entry, std::string device);
  AlsaApi(AlsaApi&& other) noexcept;
  AlsaApi& operator=(AlsaApi&&) = delete;
  AlsaApi(const AlsaApi&) = delete;
  AlsaApi& operator=(const AlsaApi&) = delete;
  // The stream is closed before the library.
  ~AlsaApi();

  const AlsaEntryPoints& entry() const { return entry_; }
  // The same library and device reached through other entry points; tests
  // wrap the real ones to give the device exact delays.
  AlsaApi rewired(AlsaEntryPoints entry) &&;
  const std::string& device() const { return device_; }
  bool is_open() const { return pcm_ != nullptr; }
  unsigned channels() const { return channels_; }
  unsigned long buffer_size() const { return buffer_size_; }

  // Drop, close, and forget the stream.
  void close_stream();
  // Drop then prepare: discards everything queued in the device. A failure
  // closes the stream.
  Expected<void, AlsaError> drain();

 private:
  friend Expected<void, AlsaError> alsa_open(AlsaApi&, uint32_t, uint8_t, uint64_t);
  friend Expected<uint64_t, AlsaError> alsa_queued_frames(AlsaApi&);
  friend Expected<uint64_t, AlsaError> alsa_write(AlsaApi&, std::span<const float>, uint64_t);
  friend Expected<long, AlsaError> alsa_delay(AlsaApi&);
  Expected<void, AlsaError> repair_xrun();

  DynamicLibrary library_;
  AlsaEntryPoints entry_;
  std::string device_;
  AlsaPcm* pcm_ = nullptr;
  unsigned channels_ = 0;
  unsigned long buffer_size_ = 0;
};

// dlopen of `library` with immediate binding and the nine entry points;
// nothing when any of it fails.
std::optional<AlsaApi> load_alsa(std::string device, const std::string& library = kAlsaLibrary);

// The latency asked of the device for a byte budget: the budget's frames in
// microseconds, within 1 ms..200 ms.
unsigned alsa_latency_us(uint64_t byte_budget, uint32_t rate, uint8_t channels);

Expected<void, AlsaError> alsa_open(AlsaApi& api, uint32_t rate, uint8_t channels, uint64_t byte_budget);
Expected<uint64_t, AlsaError> alsa_queued_frames(AlsaApi& api);
Expected<uint64_t, AlsaError> alsa_write(AlsaApi& api, std::span<const float> samples, uint64_t frames);
// Frames between the application pointer and what is heard now; 0 without a
// stream and right after an xrun was repaired.
Expected<long, AlsaError> alsa_delay(AlsaApi& api);

}  // namespace corvanta::viewer::audio
