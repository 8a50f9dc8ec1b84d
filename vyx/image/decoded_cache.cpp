#include "vyx/image/decoded_cache.hpp"

namespace vyx::image {

CacheHandle DecodedCache::insert(const CacheKey& key, std::shared_ptr<const void> payload, uint64_t cost,
                                 std::vector<std::shared_ptr<const void>>* released) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    if (released) released->push_back(std::move(found->second.payload));
    // A decode that raced another one for the same key replaces it; handles
    // of the old one keep nothing but their own textures alive.
    total_ -= found->second.cost;
    recent_.erase(found->second.recent);
    entries_.erase(found);
  }
  recent_.push_front(key);
  Entry entry{std::move(payload), cost, std::make_shared<const int>(0), recent_.begin()};
  CacheHandle handle(entry.pin);
  entries_.emplace(key, std::move(entry));
  total_ += cost;
  evict(released);
  return handle;
}

std::optional<DecodedCache::Hit> DecodedCache::lookup(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  recent_.splice(recent_.begin(), recent_, found->second.recent);
  return Hit{found->second.payload, CacheHandle(found->second.pin)};
}

uint64_t DecodedCache::total_cost() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t DecodedCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void DecodedCache::evict(std::vector<std::shared_ptr<const void>>* released) {
  for (auto it = recent_.end(); total_ > capacity_ && it != recent_.begin();) {
    --it;
    auto entry = entries_.find(*it);
    // A count above one means a handle still shows this entry.
    if (entry->second.pin.use_count() > 1) continue;
    total_ -= entry->second.cost;
    if (released) released->push_back(std::move(entry->second.payload));
    entries_.erase(entry);
    it = recent_.erase(it);
  }
}

}  // namespace vyx::image
