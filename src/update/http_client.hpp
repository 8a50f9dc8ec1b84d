#pragma once
// The updater's HTTPS client: HTTPS only, peer and host verified against the
// built-in roots, no redirects followed by itself, every status handed back
// as a response, and each request bounded by a total time limit. A response's
// body is read on demand, so one that is not wanted is dropped unread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/io_error.hpp"
#include "src/update/cancel_signal.hpp"

namespace corvanta::update {

// Seams for tests, given only by the code that builds the client.
struct HttpClientOptions {
  std::string extra_root_pem;                              // trusted besides the built-in roots
  std::map<std::string, uint16_t, std::less<>> connect_to;  // host -> port on 127.0.0.1
  Clock::Duration budget = std::chrono::seconds(60);       // of one fetch with its redirects
  const Clock* clock = &SystemClock::instance();
};

class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // ends a transfer that was not read to its end

  uint16_t status() const;
  // Header values by lower-case name, in the order received.
  std::optional<std::string_view> header(std::string_view lower_case_name) const;

  // Up to `buffer.size()` bytes of the body; 0 at its end. A raised `cancel`
  // stops a stalled transfer at once with "update cancelled".
  IoResult<size_t> read(std::span<char> buffer);

 private:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
  friend class HttpClient;
};

class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpClientOptions options);

  Clock::Duration budget() const { return options_.budget; }
  const Clock& clock() const { return *options_.clock; }

  // One GET of `url` within `time_limit` (connection to end of body), without
  // headers of our own. Transport failures carry the client's message;
  // a time-out has the timed-out code, a raised `cancel` is "update cancelled".
  IoResult<HttpResponse> get(const std::string& url, Clock::Duration time_limit,
                             const CancelSignal& cancel) const;

 private:
  HttpClientOptions options_;
  std::string roots_;  // built-in roots and the extra one, as one PEM blob
};

IoError update_cancelled();
IoError update_deadline();

}  // namespace corvanta::update
