#pragma once
// Fetches an image over HTTP or HTTPS, reporting (loaded, total) bytes as
// it goes; total is 0 while the server announces no length.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vyx/protocol/expected.hpp"

namespace vyx::image {

struct HttpLimits {
  uint64_t max_bytes = 64ull << 20;
  long connect_timeout_s = 15;
  long total_timeout_s = 120;
  long max_redirects = 5;
};

using FetchProgress = std::function<void(uint64_t loaded, uint64_t total)>;

Expected<std::vector<uint8_t>, std::string> http_fetch(const std::string& url, const FetchProgress& progress,
                                                           const HttpLimits& limits = {});

}  // namespace vyx::image
