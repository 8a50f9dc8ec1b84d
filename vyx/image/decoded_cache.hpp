#pragma once
// Decoded images kept for reuse, keyed by (source key, decode size, still).
// Callers hold a handle per entry they show; entries without handles are
// evicted, least recently used first, once the total cost passes capacity.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vyx::image {

struct CacheKey {
  std::string source;
  uint32_t decode_size = 0;
  bool still = false;
  friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
};

// Keeps its entry in the cache while held.
class CacheHandle {
 public:
  CacheHandle() = default;
  bool empty() const { return !pin_; }

 private:
  friend class DecodedCache;
  explicit CacheHandle(std::shared_ptr<const void> pin) : pin_(std::move(pin)) {}
  std::shared_ptr<const void> pin_;
};

class DecodedCache {
 public:
  static constexpr uint64_t kDefaultCapacity = 256ull << 20;

  explicit DecodedCache(uint64_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  struct Hit {
    std::shared_ptr<const void> payload;
    CacheHandle handle;
  };
  // The payload is opaque here: the host keeps its textures in it. Payloads
  // that leave the cache are handed to `released` when given, so that the
  // caller decides on which thread they are destroyed.
  CacheHandle insert(const CacheKey& key, std::shared_ptr<const void> payload, uint64_t cost,
                     std::vector<std::shared_ptr<const void>>* released = nullptr);
  std::optional<Hit> lookup(const CacheKey& key);

  uint64_t total_cost() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<const void> payload;
    uint64_t cost = 0;
    std::shared_ptr<const int> pin;  // shared by the handles
    std::list<CacheKey>::iterator recent;
  };
  void evict(std::vector<std::shared_ptr<const void>>* released);

  mutable std::mutex mutex_;
  uint64_t capacity_;
  uint64_t total_ = 0;
  std::map<CacheKey, Entry> entries_;
  std::list<CacheKey> recent_;  // most recent first
};

}  // namespace vyx::image
