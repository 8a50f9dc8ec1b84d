/*
 * Recycles anonymous memory mappings as pixel buffers. take lends a block whose deleter,
 * PixelRelease, holds a reference to the pool and returns the block through give_back. The mutex
 * guards the idle list and the closed flag, while mapping and unmapping run outside it. Resting
 * blocks all share one capacity.
 */
#include "desktop/platform/decoder/pixel_pool.hpp"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <utility>

namespace corvanta::viewer {
namespace {

uint8_t* map_block(size_t capacity) {
  void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
}

void unmap_block(uint8_t* data, size_t capacity) {
  // Poison marks addresses, not the mapping, so a later mapping at the same place could inherit it
  // if it were not lifted first.
  ASAN_UNPOISON_MEMORY_REGION(data, capacity);
  ::munmap(data, capacity);
}

}  // namespace

void PixelRelease::operator()(uint8_t* data) const noexcept {
  if (!data) return;
  // Without a pool the memory is taken to come from new[], so it must not reach munmap.
  if (pool) {
    pool->give_back(data, capacity);
  } else {
    delete[] data;
  }
}

std::shared_ptr<PixelPool> PixelPool::create() {
  std::shared_ptr<PixelPool> pool(new PixelPool());
  // Giving back never allocates.
  pool->idle_.reserve(kMaxIdle);
  return pool;
}

// Needs no lock: each lent block holds a reference to the pool, so none is still out when this
// runs.
PixelPool::~PixelPool() {
  for (const Block& block : idle_) unmap_block(block.data, block.capacity);
}

PixelBuffer PixelPool::take(size_t size) {
  if (size == 0) return {};
  std::vector<Block> stale;
  uint8_t* data = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->capacity != size) {
        stale.push_back(*it);
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (!idle_.empty()) {
      data = idle_.back().data;
      idle_.pop_back();
      ASAN_UNPOISON_MEMORY_REGION(data, size);
    }
  }
  for (const Block& block : stale) unmap_block(block.data, block.capacity);
  if (!data) data = map_block(size);
  if (!data) return {};
  return PixelBuffer{std::unique_ptr<uint8_t[], PixelRelease>(data, PixelRelease{shared_from_this(), size}), size,
                     size};
}

void PixelPool::give_back(uint8_t* data, size_t capacity) noexcept {
  {
    std::lock_guard lock(mutex_);
    // Only the current size is worth keeping: a frame of another size means
    // the stream changed format.
    const bool current = idle_.empty() || idle_.front().capacity == capacity;
    if (!closed_ && current && idle_.size() < kMaxIdle) {
      // A frame still read after it was dropped shows up in sanitised builds.
      ASAN_POISON_MEMORY_REGION(data, capacity);
      idle_.push_back({data, capacity});
      return;
    }
  }
  // Reached when the pool is closed, already holds three blocks, or rests another size: with
  // 8192-byte blocks idle, a returning block of 16384 bytes is unmapped.
  unmap_block(data, capacity);
}

void PixelPool::close() {
  std::vector<Block> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle = std::exchange(idle_, {});
  }
  for (const Block& block : idle) unmap_block(block.data, block.capacity);
}

size_t PixelPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvanta::viewer
