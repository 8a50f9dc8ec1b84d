/*
 * Fetches the feed and the packages over HTTP. Both go through `http_get`, which checks each URL
 * before requesting it, follows redirects itself and returns the first response that is not one,
 * with its body unread. The feed is then collected in memory up to a cap, while a package is
 * streamed to a descriptor and must match its signed size exactly.
 */
#include "src/update/update_transport.hpp"

#include <array>
#include <limits>
#include <memory>

#include "core/update/update_url.hpp"

namespace corvanta::update {
namespace {

// Other 3xx codes, such as 304, count as final responses, which both callers then treat as not
// 200.
bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Accepts tabs and printable ASCII only. An empty value passes here and is left to `allowed_hop`.
bool usable_location(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace

IoResult<HttpResponse> http_get(const HttpClient& client, std::string_view url, const FeedConfig&,
                                const CancelSignal& cancel) {
  // Started once, outside the loop, so redirects share it: if the first hop uses 10 of 30 seconds,
  // the next request gets 20.
  Deadline budget(client.clock(), client.budget());
  std::string current(url);
  unsigned redirects = 0;
  while (true) {
    if (cancel.raised()) return io_fail(update_cancelled());
    if (!allowed_hop(current, 0)) return io_fail(IoError::other("insecure or noncanonical URL"));
    if (budget.expired()) return io_fail(update_deadline());
    HttpResponse response = TRY(client.get(current, budget.remaining(), cancel));
    if (!is_redirect(response.status())) return response;
    auto location = response.header("location");
    if (!location || !usable_location(*location)) return io_fail(IoError::other("missing redirect location"));
    // The count is of redirects already followed, so the first is judged with 0 and a sixth with
    // 5. The location is used as sent, not resolved against the current URL.
    if (!allowed_hop(*location, redirects)) return io_fail(IoError::other("rejected redirect"));
    ++redirects;
    current = std::string(*location);
  }
}

FeedFetch fetch_feed(const HttpClient& client, const FeedConfig& config, const CancelSignal& cancel) {
  auto response = http_get(client, config.feed_url, config, cancel);
  if (!response) return std::unexpected(response.error().text());
  if (response->status() != 200) return FeedResponse{response->status(), {}, false};
  std::string body;
  std::array<char, 16384> buffer;
  // Reads up to one byte past the cap, which tells a body of exactly `kMaxFeedBytes` from a longer
  // one; the extra byte is cut off below. The loop condition keeps `want` at 1 or more, so a read
  // of 0 means the end.
  while (body.size() <= kMaxFeedBytes) {
    size_t want = std::min(buffer.size(), kMaxFeedBytes + 1 - body.size());
    auto got = response->read(std::span(buffer.data(), want));
    if (!got) return std::unexpected(got.error().text());
    if (*got == 0) break;
    body.append(buffer.data(), *got);
  }
  if (cancel.raised()) return std::unexpected(update_cancelled().text());
  bool truncated = body.size() > kMaxFeedBytes;
  if (truncated) body.resize(kMaxFeedBytes);
  return FeedResponse{200, std::move(body), truncated};
}

IoResult<void> download_package(const HttpClient& client, std::string_view url, uint64_t signed_size,
                                const FeedConfig& config, const CancelSignal& cancel, int out,
                                const DownloadProgress& progress) {
  HttpResponse response = TRY(http_get(client, url, config, cancel));
  if (response.status() != 200) return io_fail(IoError::other("package HTTP status"));
  auto buffer = std::make_unique<std::array<char, kPackageChunk>>();
  // Never exceeds `signed_size`, so the subtraction below cannot wrap. For 100000 bytes the full
  // reads ask for 65536, then 34465 (34464 left plus one), then 1, which must return nothing.
  uint64_t received = 0;
  while (true) {
    if (cancel.raised()) return io_fail(update_cancelled());
    // One byte past the signed size is asked for, so a longer body shows
    // itself in the chunk that crosses it.
    uint64_t wanted = signed_size - received < kPackageChunk ? signed_size - received + 1 : kPackageChunk;
    size_t chunk = TRY(response.read(std::span(buffer->data(), static_cast<size_t>(wanted))));
    if (chunk == 0) {
      if (received == signed_size) return {};
      return io_fail(IoError::other("package shorter than signed size"));
    }
    if (received > std::numeric_limits<uint64_t>::max() - chunk) return io_fail(IoError::other("package overflow"));
    // Tested before writing, so `out` never receives more than the signed size; bytes written
    // before a failure stay there for the caller to discard.
    if (received + chunk > signed_size) return io_fail(IoError::other("package exceeds signed size"));
    auto written = write_all(out, std::string_view(buffer->data(), chunk));
    if (!written) return io_fail(IoError::os(written.error().code));
    received += chunk;
    if (progress) progress(received, signed_size);
  }
}

}  // namespace corvanta::update
