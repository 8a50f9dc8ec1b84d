#pragma once
// The open video sessions of the simulated host, by pairing token, so that an
// audio connection can join the stream it belongs to and share its clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvanta::sim::desktop {

struct StreamShared {
  std::mutex mutex;
  std::condition_variable changed;
  // Media times (µs) of video frames and audio packets count from here.
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  std::uint32_t stream_id = 0;
  std::uint32_t generation = 0;
  std::optional<bool> audio_wanted;  // known once the viewer's start record arrived
  bool closed = false;

  std::uint64_t media_now_us() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count());
  }
};

class DesktopHub {
 public:
  // A new entry, or nothing when the pairing is already in use.
  std::shared_ptr<StreamShared> open(const std::string& pairing) {
    std::lock_guard lock(mutex_);
    auto [it, added] = open_.try_emplace(pairing, nullptr);
    if (!added) return nullptr;
    it->second = std::make_shared<StreamShared>();
    return it->second;
  }
  std::shared_ptr<StreamShared> find(const std::string& pairing) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(pairing);
    return it == open_.end() ? nullptr : it->second;
  }
  void close(const std::string& pairing) {
    std::shared_ptr<StreamShared> entry;
    {
      std::lock_guard lock(mutex_);
      auto it = open_.find(pairing);
      if (it == open_.end()) return;
      entry = std::move(it->second);
      open_.erase(it);
    }
    std::lock_guard lock(entry->mutex);
    entry->closed = true;
    entry->changed.notify_all();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<StreamShared>> open_;
};

}  // namespace corvanta::sim::desktop
