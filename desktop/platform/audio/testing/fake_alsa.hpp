/*
 * Stands in for ALSA with a table of plain functions that act on a FakePcm. Opening finds the
 * device through a process-wide pointer and hands its address out as the PCM handle, which the
 * other calls turn back into the device. Tests set results and scripts beforehand and read the
 * recorded calls and samples afterwards. Calls lock the device's mutex, as worker and test threads
 * use it together.
 */
#pragma once
// Test support: a PCM device behind the ALSA entry-point table, with exact
// delays and scripted failures. One device at a time per process.

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "desktop/platform/audio/alsa_pcm.hpp"

namespace corvanta::viewer::audio::testing {

// State is shared between the test and worker threads: once a worker runs, use with_lock to touch
// it.
struct FakePcm {
  std::mutex mutex;
  // Set-up.
  int open_result = 0;
  // In frames; 4800 are 0.1 s at 48 kHz.
  unsigned long buffer_size = 4800;
  // Scripted answers, taken one per call; an empty script accepts.
  std::deque<long> write_script;
  // Entries are returned as they stand, whether frame counts or negative errors.
  std::deque<long> avail_script;
  // Only negative entries become the result; any other uses up its turn and the call reports
  // `delay`.
  std::deque<int> delay_script;
  int prepare_result = 0;
  long queued = 0;              // frames held by the device
  bool plays_instantly = true;  // written frames leave the device at once (queued stays as set)
  long delay = 0;       // what snd_pcm_delay reports
  bool throw_on_write = false;
  // What happened.
  unsigned latency_us = 0;
  int format = -1, access = -1, stream = -1, mode = -1;
  unsigned channels = 0, rate = 0;
  int opens = 0, closes = 0, drops = 0, prepares = 0;
  uint64_t frames_accepted = 0;
  std::vector<float> samples;  // every sample accepted, in order

  // Several workers may load the fake at once.
  static std::atomic<FakePcm*>& current() {
    static std::atomic<FakePcm*> device{nullptr};
    return device;
  }
  static FakePcm& of(AlsaPcm* pcm) { return *reinterpret_cast<FakePcm*>(pcm); }

  // Returns the callback's result by value, so nothing refers to the device once the lock is gone.
  // The mutex is not recursive: the callback must not call with_lock or an entry point.
  template <typename Fn>
  auto with_lock(Fn fn) {
    std::lock_guard lock(mutex);
    return fn(*this);
  }
};

inline AlsaEntryPoints fake_alsa_entry_points() {
  AlsaEntryPoints entry;
  entry.open = [](AlsaPcm** pcm, const char*, int stream, int mode) {
    // There is no handle to go by yet, and a lambda that captures nothing is what converts to a
    // function pointer, hence the global pointer.
    FakePcm& d = *FakePcm::current().load();
    std::lock_guard lock(d.mutex);
    d.opens += 1;
    d.stream = stream;
    d.mode = mode;
    d.queued = 0;
    // A scripted failure still counts as an open and leaves the handle unset.
    if (d.open_result < 0) return d.open_result;
    *pcm = reinterpret_cast<AlsaPcm*>(&d);
    return 0;
  };
  entry.close = [](AlsaPcm* pcm) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    d.closes += 1;
    return 0;
  };
  entry.set_params = [](AlsaPcm* pcm, int format, int access, unsigned channels, unsigned rate, int, unsigned latency) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    d.format = format;
    d.access = access;
    d.channels = channels;
    d.rate = rate;
    d.latency_us = latency;
    return 0;
  };
  entry.writei = [](AlsaPcm* pcm, const void* buffer, unsigned long frames) -> long {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    // Thrown before the script or the records change; the lock is released on the way out.
    if (d.throw_on_write) throw std::runtime_error("device driver fault");
    long accepted = static_cast<long>(frames);
    if (!d.write_script.empty()) {
      // A negative entry is an error; any other is the number of frames the device claims to have
      // taken.
      accepted = d.write_script.front();
      d.write_script.pop_front();
      if (accepted < 0) return accepted;
    }
    const float* samples = static_cast<const float*>(buffer);
    // If 960 frames are offered and the script says 2000, 960 are copied but 2000 are counted and
    // returned.
    long copied = std::min(accepted, static_cast<long>(frames));  // a misbehaving device may claim more
    // The channel count comes from set_params, so before that call no samples are stored.
    d.samples.insert(d.samples.end(), samples, samples + copied * d.channels);
    d.frames_accepted += static_cast<uint64_t>(accepted);
    if (!d.plays_instantly) d.queued += accepted;
    return accepted;
  };
  entry.delay = [](AlsaPcm* pcm, long* frames) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    if (!d.delay_script.empty()) {
      int result = d.delay_script.front();
      d.delay_script.pop_front();
      if (result < 0) return result;
    }
    *frames = d.delay;
    return 0;
  };
  entry.avail = [](AlsaPcm* pcm) -> long {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    if (!d.avail_script.empty()) {
      long result = d.avail_script.front();
      d.avail_script.pop_front();
      return result;
    }
    // With 960 frames queued, 4800 - 960 = 3840 are free. When frames play instantly, writes leave
    // this figure unchanged.
    return static_cast<long>(d.buffer_size) - d.queued;
  };
  entry.drop = [](AlsaPcm* pcm) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    d.drops += 1;
    d.queued = 0;
    return 0;
  };
  entry.prepare = [](AlsaPcm* pcm) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    d.prepares += 1;
    return d.prepare_result;
  };
  // The period is a quarter of the buffer: 1200 frames for 4800.
  entry.get_params = [](AlsaPcm* pcm, unsigned long* buffer_size, unsigned long* period_size) {
    FakePcm& d = FakePcm::of(pcm);
    std::lock_guard lock(d.mutex);
    *buffer_size = d.buffer_size;
    *period_size = d.buffer_size / 4;
    return 0;
  };
  return entry;
}

inline AlsaApi fake_alsa_api(FakePcm& device) {
  // Must be set before the table's open is used, and the device must outlive its users. A later
  // call redirects new opens, while handles already open keep their device.
  FakePcm::current().store(&device);
  // The entry points are ordinary functions of the test program, so an empty library is enough.
  return AlsaApi(DynamicLibrary{}, fake_alsa_entry_points(), "default");
}

}  // namespace corvanta::viewer::audio::testing
