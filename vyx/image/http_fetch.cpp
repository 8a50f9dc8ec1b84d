/*
 * Downloads one URL into memory with a blocking libcurl transfer. http_fetch sets up a handle
 * whose callbacks share one Transfer on its stack: on_body collects bytes and enforces the size
 * limit, on_progress passes counts to the caller on the same thread. Transport failures, oversized
 * bodies and statuses outside 200 to 299 all come back as error text that starts with the URL.
 */
#include "vyx/image/http_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vyx::image {

namespace {

struct Transfer {
  std::vector<uint8_t> body;
  uint64_t max_bytes = 0;
  bool too_large = false;
  const FetchProgress* progress = nullptr;
  // UINT64_MAX stands for nothing reported yet, so the first real count differs from it.
  uint64_t reported_loaded = UINT64_MAX;
  uint64_t reported_total = UINT64_MAX;
};

size_t on_body(char* data, size_t, size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.body.size() + size > t.max_bytes) {
    t.too_large = true;
    // Taking fewer bytes than offered makes libcurl abort; too_large records the reason.
    return 0;
  }
  t.body.insert(t.body.end(), data, data + size);
  return size;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const uint64_t loaded = now > 0 ? uint64_t(now) : 0;
  const uint64_t whole = total > 0 ? uint64_t(total) : 0;
  // libcurl calls this repeatedly, even with nothing new, so zero and repeated counts are filtered
  // out.
  if (t.progress && *t.progress && loaded > 0 && (loaded != t.reported_loaded || whole != t.reported_total)) {
    t.reported_loaded = loaded;
    t.reported_total = whole;
    (*t.progress)(loaded, whole);
  }
  return 0;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

Expected<std::vector<uint8_t>, std::string> http_fetch(const std::string& url, const FetchProgress& progress,
                                                           const HttpLimits& limits) {
  static std::once_flag once;
  // Global setup must precede the first handle and run once, even when several threads fetch
  // together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return std::unexpected("cannot start an HTTP transfer");
  Transfer t;
  t.max_bytes = limits.max_bytes;
  t.progress = &progress;
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Only web images: a redirect never reaches a local file or another scheme.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, limits.total_timeout_s);
  // Keeps libcurl from using signals for timeouts, which is needed in a multithreaded process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Refuses an announced length that is too large before the body arrives; on_body covers servers
  // that announce none.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.max_bytes));
  const CURLcode rc = curl_easy_perform(e);
  // Tested before rc in general, since an abort by on_body would otherwise read as a write error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(url + ": larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  if (rc != CURLE_OK) return std::unexpected(url + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A 404 is still CURLE_OK, as the transfer itself succeeded, so the status needs its own test.
  if (status < 200 || status >= 300) return std::unexpected(url + ": HTTP status " + std::to_string(status));
  return std::move(t.body);
}

}  // namespace vyx::image
