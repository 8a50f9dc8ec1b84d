#pragma once
// The image loader's shared services: reading a source's bytes on its I/O
// workers, the decode workers, and the decoded-image cache. Process-wide,
// created on first use, never torn down.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vyx/image/decoded_cache.hpp"
#include "vyx/image/http_fetch.hpp"
#include "vyx/image/image_source.hpp"
#include "vyx/image/worker_pool.hpp"
#include "vyx/protocol/expected.hpp"

namespace vyx::image {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
using FetchResult = Expected<Bytes, std::string>;

// Local files and assets larger than this are refused rather than read.
inline constexpr uint64_t kMaxFileBytes = 256ull << 20;

// Reads the bytes of a source on the calling thread; progress is reported
// for web sources only.
FetchResult read_source(const ResolvedSource& source, const FetchProgress& progress);

class ImageLoader {
 public:
  static ImageLoader& shared();

  ImageLoader(std::size_t io_threads, std::size_t decode_threads);

  // Reads the source on an I/O worker and hands the outcome to `job` there.
  void fetch(ResolvedSource source, uint8_t priority_class, FetchProgress progress,
             std::function<void(FetchResult)> job);
  // Runs `job` on a decode worker unless the token is dropped before it starts.
  std::shared_ptr<JobToken> submit_decode(uint8_t priority_class, std::function<void()> job);
  DecodedCache& cache() { return cache_; }

 private:
  DecodedCache cache_;
  WorkerPool io_;
  WorkerPool decode_;
};

}  // namespace vyx::image
