#pragma once
// Lends the pixel memory of one decoder's frames and takes it back when the
// frame (or the texture wrapping it) is dropped, on any thread.
//
// A 1080p frame is 8 MB. Fresh memory for every frame costs a page fault per
// 4 KB page on the copy out of GStreamer, and 8 MB blocks freed on the GTK
// thread into the media thread's heap arena stay resident and fragment it.
// The pool keeps a few buffers of the current frame size mapped and reuses
// them; it maps them itself so that what it lets go of leaves the process at
// once. Buffers resting in the pool are not charged to the frame budget, so
// only a few are kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/platform/decoder/decoded_frame.hpp"

namespace corvanta::viewer {

class PixelPool : public std::enable_shared_from_this<PixelPool> {
 public:
  static constexpr size_t kMaxIdle = 3;

  static std::shared_ptr<PixelPool> create();
  ~PixelPool();
  PixelPool(const PixelPool&) = delete;
  PixelPool& operator=(const PixelPool&) = delete;

  // A buffer of exactly `size` bytes (contents undefined); no data when the
  // memory cannot be had or the pool is closed. Resting buffers of another
  // size are let go first.
  PixelBuffer take(size_t size);
  // Lets go of the resting buffers; buffers still lent out are let go when
  // they come back.
  void close();
  size_t idle_count() const;

 private:
  friend struct PixelRelease;
  PixelPool() = default;
  void give_back(uint8_t* data, size_t capacity) noexcept;

  struct Block {
    uint8_t* data;
    size_t capacity;
  };
  mutable std::mutex mutex_;
  std::vector<Block> idle_;
  bool closed_ = false;
};

}  // namespace corvanta::viewer
