#pragma once
// The updater's only network code: the signed feed and the package bodies,
// fetched under the URL rule, with redirects followed here (at most five, each
// to a URL the rule accepts), one time budget for a whole fetch, and a cancel
// flag tested before every request and every chunk.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"
#include "core/update/feed.hpp"
#include "src/update/http_client.hpp"

namespace corvanta::update {

inline constexpr size_t kPackageChunk = 65536;

// The final response of a GET and its redirects, its body unread.
IoResult<HttpResponse> http_get(const HttpClient& client, std::string_view url, const FeedConfig& config,
                                const CancelSignal& cancel);

// The feed document: a non-200 status with an empty body, or at most
// kMaxFeedBytes of a 200 body and whether there was more. Failures as text.
FeedFetch fetch_feed(const HttpClient& client, const FeedConfig& config, const CancelSignal& cancel);

// (bytes received so far, signed size), after every chunk written.
using DownloadProgress = std::function<void(uint64_t received, uint64_t signed_size)>;

// Streams exactly `signed_size` bytes of the body into `out`.
IoResult<void> download_package(const HttpClient& client, std::string_view url, uint64_t signed_size,
                                const FeedConfig& config, const CancelSignal& cancel, int out,
                                const DownloadProgress& progress);

}  // namespace corvanta::update
