/*
 * Fetches over HTTPS with libcurl's multi interface, driven on the caller's own thread. get() sets
 * up a Transfer and drives it until the headers are complete; the HttpResponse then owns it, and
 * read() drives it on only when no buffered body is left. curl's callbacks fill the Transfer from
 * inside those calls. The Transfer keeps plain pointers to the cancel signal and the clock, so
 * both have to outlive the response.
 */
#include "src/update/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "src/update/builtin_roots.hpp"

namespace corvanta::update {
namespace {

// A reader that falls behind pauses the transfer once this much is waiting.
constexpr size_t kBufferedBodyLimit = 65536;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  return value;
}

}  // namespace

IoError update_cancelled() { return IoError{EINTR, "update cancelled"}; }
IoError update_deadline() { return IoError{ETIMEDOUT, "update deadline"}; }

// Lives on the heap behind a unique_ptr because curl holds its address for the callbacks and the
// error buffer; moving a response must not move it.
struct HttpResponse::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* connect_to = nullptr;
  const CancelSignal* cancel = nullptr;
  CancelSignal::Waker waker;  // wakes a waiting poll when the job is cancelled
  const Clock* clock = nullptr;
  Clock::Instant deadline;  // of the whole request
  char error[CURL_ERROR_SIZE] = {};

  bool headers_done = false;
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string body;
  size_t consumed = 0;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  // The order matters: the waker goes first, so that no raise can call curl_multi_wakeup on a
  // freed handle, and the connect list last, since curl uses it without copying.
  ~Transfer() {
    waker.reset();
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (connect_to) curl_slist_free_all(connect_to);
  }

  static size_t on_header(char* data, size_t, size_t size, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
      t.headers.clear();  // an interim response (100 Continue) came first
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      // The blank line after an interim response, such as code 100, does not end the wait; the
      // next status line clears its headers.
      if (code >= 200) {
        t.status = static_cast<uint16_t>(code);
        t.headers_done = true;
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t.headers.emplace_back(lower(line.substr(0, colon)), trim_header_value(line.substr(colon + 1)));
    }
    return size;
  }

  static size_t on_body(char* data, size_t, size_t size, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    // Tested before appending, so the buffer may pass the limit by one chunk: with 65535 bytes
    // unread the next chunk is still taken whole. curl keeps a chunk refused by a pause and
    // delivers it again, so nothing is lost.
    if (t.body.size() - t.consumed >= kBufferedBodyLimit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.body.append(data, size);
    return size;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(self);
    // A non-zero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // failure() reports as a cancel.
    return t.cancel->raised() ? 1 : 0;
  }

  IoError failure() const {
    if (result == CURLE_ABORTED_BY_CALLBACK) return update_cancelled();
    std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    return IoError{result == CURLE_OPERATION_TIMEDOUT ? ETIMEDOUT : 0, std::move(message)};
  }

  // Drives the transfer until `ready()` holds or it ends. In between it waits
  // on the connection (woken early by a cancel), so a stalled or trickling
  // server costs no CPU; headers and body wait by the same rule.
  template <typename Ready>
  IoResult<void> drive_until(Ready ready) {
    while (true) {
      // Also catches a raise from before the waker was registered. One that comes after this test
      // still ends the poll below, since a wakeup stays pending until the next poll.
      if (cancel->raised()) return io_fail(update_cancelled());
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) return io_fail(IoError::other(curl_multi_strerror(code)));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      // Success here means only that the wait is over: the transfer may have failed, so callers
      // look at `finished` and `result`.
      if (finished || ready()) return {};
      // curl wakes sooner for its own timers, the request's time limit among
      // them; past our deadline the wait stays short until that limit ends it.
      int wait_ms = std::max(1, Deadline(*clock, deadline).remaining_ms());
      code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK) return io_fail(IoError::other(curl_multi_strerror(code)));
    }
  }

  void resume() {
    if (!paused) return;
    // Cleared before the call, because curl may run on_body inside it and pause again.
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

uint16_t HttpResponse::status() const { return transfer_->status; }

std::optional<std::string_view> HttpResponse::header(std::string_view lower_case_name) const {
  // The first of several equal names wins. The view points into the transfer, so it must not
  // outlive the response.
  for (const auto& [name, value] : transfer_->headers)
    if (name == lower_case_name) return std::string_view(value);
  return std::nullopt;
}

// Buffered bytes go out before an error or the end is reported, so what arrived before a failure
// is still read. `buffer` must not be empty, as a count of 0 means the end.
IoResult<size_t> HttpResponse::read(std::span<char> buffer) {
  Transfer& t = *transfer_;
  while (true) {
    if (t.consumed < t.body.size()) {
      size_t count = std::min(buffer.size(), t.body.size() - t.consumed);
      std::memcpy(buffer.data(), t.body.data() + t.consumed, count);
      t.consumed += count;
      if (t.consumed == t.body.size()) {
        t.body.clear();
        t.consumed = 0;
      }
      t.resume();
      return count;
    }
    if (t.finished) {
      if (t.result != CURLE_OK) return io_fail(t.failure());
      return size_t{0};
    }
    t.resume();
    // Also returns when the transfer ends without more data; the next round then takes the
    // `finished` branch.
    TRY(t.drive_until([&t] { return t.consumed < t.body.size(); }));
  }
}

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  init_curl_once();
  roots_ = std::string(builtin_root_certificates());
  if (!options_.extra_root_pem.empty()) roots_ += "\n" + options_.extra_root_pem;
}

IoResult<HttpResponse> HttpClient::get(const std::string& url, Clock::Duration time_limit,
                                       const CancelSignal& cancel) const {
  auto transfer = std::make_unique<HttpResponse::Transfer>();
  HttpResponse::Transfer& t = *transfer;
  t.cancel = &cancel;
  t.clock = options_.clock;
  t.deadline = options_.clock->now() + time_limit;
  t.multi = curl_multi_init();
  t.easy = curl_easy_init();
  if (!t.multi || !t.easy) return io_fail(IoError::other("cannot start an HTTP transfer"));
  t.waker = cancel.on_raise([multi = t.multi] { curl_multi_wakeup(multi); });
  for (const auto& [host, port] : options_.connect_to) {
    // Only the connection goes to the local port; the certificate is still checked against the
    // URL's host.
    std::string entry = host + ":443:127.0.0.1:" + std::to_string(port);
    // On failure the append leaves the old list alone, so it stays in t.connect_to for the
    // destructor to free.
    curl_slist* grown = curl_slist_append(t.connect_to, entry.c_str());
    if (!grown) return io_fail(IoError::other("cannot start an HTTP transfer"));
    t.connect_to = grown;
  }
  // Copied by curl, so a response may outlive the client and its roots_.
  curl_blob roots{const_cast<char*>(roots_.data()), roots_.size(), CURL_BLOB_COPY};
  // curl takes 0 as no limit, so the time is rounded up and kept at 1 or more: 0.4 ms becomes 1,
  // and so does a limit of zero.
  long limit_ms = std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(time_limit).count()));
  CURL* easy = t.easy;
  // The chain stops at the first option that curl refuses, and the request fails instead of
  // running without it. NOPROGRESS has to be 0, or curl never calls on_progress.
  bool configured =
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // Only the roots given here: no compiled-in bundle or directory.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t.connect_to) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpResponse::Transfer::on_progress) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!configured) return io_fail(IoError::other("cannot configure an HTTP transfer"));
  if (curl_multi_add_handle(t.multi, easy) != CURLM_OK) return io_fail(IoError::other("cannot start an HTTP transfer"));

  TRY(t.drive_until([&t] { return t.headers_done; }));
  if (!t.headers_done) {
    if (t.result != CURLE_OK) return io_fail(t.failure());
    return io_fail(IoError::other("the server sent no response"));
  }
  // Body bytes that came in with the headers already wait in the buffer for read().
  return HttpResponse(std::move(transfer));
}

}  // namespace corvanta::update
