// The update transport against a loopback HTTPS server.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/update/testing/sample_release.hpp"
#include "src/update/update_store.hpp"
#include "src/update/update_transport.hpp"
#include "tests/support/https_fixture.hpp"

namespace corvanta::update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;

// Drives the feed fetch and the package download against a loopback server and checks what comes
// back, what reaches disk and how long it takes. The request path picks the server's behaviour,
// and pattern() rebuilds the body expected from a bytes/N path, so size and content can both be
// compared. One fixture shares a server across its suite. The other builds on it and sends
// downloads through the atomic file writer, so a failed transfer can be checked by finding the
// update directory empty.
std::string pattern(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

class Transport : public ::testing::Test {
 protected:
  // Runs once for each suite. PackageDownload inherits it and so gets a server of its own, after
  // the teardown has freed any earlier one.
  static void SetUpTestSuite() { server = new testing::LoopbackHttps(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  FeedConfig config_for(std::string_view path) const {
    FeedConfig config = testing::test_feed_config();
    config.feed_url = "https://corvanta.test/" + std::string(path);
    return config;
  }

  // "status <n> <body size> [truncated]" or the failure text.
  std::string fetch(std::string_view path, const HttpClient& client) const {
    CancelSignal cancel;
    FeedFetch fetched = fetch_feed(client, config_for(path), cancel);
    // Failure text and status share one return string, so a table of cases can hold either outcome
    // in a single column.
    if (!fetched) return fetched.error();
    return "status " + std::to_string(fetched->status) + " " + std::to_string(fetched->body.size()) +
           (fetched->overflowed ? " truncated" : "");
  }
  std::string fetch(std::string_view path) const { return fetch(path, client); }

  static testing::LoopbackHttps* server;
  // Dereferences server while the fixture is being constructed. This works because gtest runs
  // SetUpTestSuite before it constructs the first fixture.
  HttpClient client = server->client();
};

testing::LoopbackHttps* Transport::server = nullptr;

TEST_F(Transport, RedirectsAreFollowedOnlyWithinTheUrlRule) {
  struct Case {
    std::string_view path, outcome;
  };
  // hops/5 and hops/6 pin both sides of the redirect limit. The last two rows show that an HTTP
  // error status is a successful fetch here, so callers must look at the status themselves.
  const Case cases[] = {
      {"hops/5", "status 200 7"},
      {"hops/6", "rejected redirect"},
      {"hop-to/other-host", "status 200 5"},
      {"hop-to/see-other", "status 200 6"},
      {"hop-to/permanent", "status 200 6"},
      {"hop-to/plain", "rejected redirect"},
      {"hop-to/port", "rejected redirect"},
      {"hop-to/query", "rejected redirect"},
      {"hop-to/relative", "rejected redirect"},
      {"hop-to/none", "missing redirect location"},
      {"hop-to/control", "missing redirect location"},
      {"status/404", "status 404 0"},
      {"status/500", "status 500 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.path), c.outcome) << c.path;

  CancelSignal cancel;
  FeedConfig config = config_for("bytes/3");
  // config_for() can only build https URLs, so the plain one is set by hand.
  config.feed_url = "http://corvanta.test/bytes/3";
  EXPECT_EQ(fetch_feed(client, config, cancel).error(), "insecure or noncanonical URL");
}

TEST_F(Transport, FeedBodyIsKeptExactlyUpToItsLimit) {
  CancelSignal cancel;
  auto exact = fetch_feed(client, config_for("bytes/65536"), cancel);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body, pattern(65536));
  EXPECT_FALSE(exact->overflowed);
  // One byte past the limit is still a success: the first 65536 bytes are kept and overflowed is
  // set. A caller that ignores the flag would take a cut body for a whole one.
  auto over = fetch_feed(client, config_for("bytes/65537"), cancel);
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->body, pattern(65536));
  EXPECT_TRUE(over->overflowed);
  EXPECT_EQ(fetch("bytes/3000000"), "status 200 65536 truncated");
}

TEST_F(Transport, PeerAndHostAreVerified) {
  // fetch() returns the error text, so the search fails if the request succeeds, since a "status
  // ..." string has no "certificate" in it.
  EXPECT_TRUE(fetch("bytes/1", server->client(std::chrono::seconds(60), false)).find("certificate") !=
              std::string::npos);
  CancelSignal cancel;
  // Calls http_get directly because config_for() fixes the host name.
  auto wrong_host = http_get(client, "https://wrong.example/bytes/1", {}, cancel);
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().text().find("wrong.example"), std::string::npos) << wrong_host.error().text();
}

TEST_F(Transport, BudgetAndTimeLimit) {
  auto slow = server->client(std::chrono::seconds(2));
  CancelSignal cancel;
  auto trickled = fetch_feed(slow, config_for("trickle/20"), cancel);
  ASSERT_FALSE(trickled);
  EXPECT_NE(trickled.error().find("timed out"), std::string::npos) << trickled.error();

  // A zero budget is used up before the request starts, which gives the exact "update deadline"
  // error instead of the "timed out" text above.
  auto spent = http_get(server->client(Clock::Duration::zero()), "https://corvanta.test/bytes/1", {}, cancel);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), (IoError{ETIMEDOUT, "update deadline"}));
}

class PackageDownload : public Transport {
 protected:
  void SetUp() override {
    auto opened = open_update_dir(root / "updates");
    ASSERT_TRUE(opened);
    dir = std::move(*opened);
  }

  IoResult<void> store(std::string_view path, uint64_t signed_size, const HttpClient& with,
                       const CancelSignal& cancel) {
    // The writer hands its callback a descriptor and passes the callback's error back, so tests
    // can match the download's own messages on the result of store().
    return write_update_file_atomic(dir, "package-x.deb", [&](int fd) {
      return download_package(with, "https://corvanta.test/" + std::string(path), signed_size, {}, cancel, fd,
                              [this](uint64_t received, uint64_t total) { progress.emplace_back(received, total); });
    });
  }
  IoResult<void> store(std::string_view path, uint64_t signed_size) {
    CancelSignal cancel;
    return store(path, signed_size, client, cancel);
  }

  // Lists whatever is in the directory, temporary files included. Iteration order is unspecified,
  // so comparing the result directly suits at most one entry.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root / "updates")) found.push_back(entry.path().filename());
    return found;
  }

  // Declared before dir and therefore destroyed after it.
  TempDir root;
  UpdateDir dir;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

TEST_F(PackageDownload, ExactBodyIsStoredWithProgress) {
  ASSERT_TRUE(store("bytes/200000", 200000));
  EXPECT_EQ(corvanta::testing::read_file(root / "updates" / "package-x.deb"), pattern(200000));
  // Must stop the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<uint64_t, uint64_t>{200000, 200000}));
  // Strictly increasing: reporting the same count twice would fail.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1].first, progress[i].first);
  EXPECT_EQ(names(), std::vector<std::string>{"package-x.deb"});
}

TEST_F(PackageDownload, BodiesUnlikeTheSignedOneLeaveNothing) {
  struct Case {
    std::string_view path;
    uint64_t signed_size;
    std::string_view error;
  };
  // Sizes miss by a single byte in each direction. Unlike the feed fetch, a 404 is an error here,
  // and it is reported as such rather than as a short body.
  const Case cases[] = {
      {"bytes/200001", 200000, "package exceeds signed size"},
      {"bytes/65537", 65536, "package exceeds signed size"},
      {"bytes/199999", 200000, "package shorter than signed size"},
      {"status/404", 10, "package HTTP status"},
      {"hop-to/plain", 5, "rejected redirect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvanta::testing::error_text(store(c.path, c.signed_size)), c.error) << c.path;
    // Checked inside the loop so that a leftover file is blamed on the case that made it.
    EXPECT_TRUE(names().empty()) << c.path;
  }
  auto cut = store("cut/1000/10", 1000);
  ASSERT_FALSE(cut);
  // Code 0 means the failure carries no errno value; the message is left open.
  EXPECT_EQ(cut.error().code, 0);
  EXPECT_TRUE(names().empty());
}

TEST_F(PackageDownload, OnlyTheSignedBytesAreWritten) {
  // Writing to a bare memfd bypasses the atomic writer, so the bytes written before the failure
  // stay there to be counted.
  OwnedFd out(::memfd_create("out", MFD_CLOEXEC));
  CancelSignal cancel;
  auto over = download_package(client, "https://corvanta.test/bytes/70000", 69999, {}, cancel, out.get(), {});
  EXPECT_EQ(corvanta::testing::error_text(over), "package exceeds signed size");
  // Seeking to the end yields the size. Fewer bytes than signed are fine, but the 70000th must
  // never be written.
  EXPECT_LE(::lseek(out.get(), 0, SEEK_END), 69999);
}

// CPU time of the calling thread: a transfer that waits on the network must
// not spin while the server is slow.
double thread_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Both measure from the first body byte on: connecting and the TLS handshake
// cost what they cost, the wait for a slow server must cost nothing.
TEST_F(PackageDownload, ASlowServerCostsNoCpu) {
  CancelSignal cancel;
  double cpu_at_first_byte = 0;
  auto stored = write_update_file_atomic(dir, "package-x.deb", [&](int fd) {
    return download_package(client, "https://corvanta.test/trickle/10/1000", 10, {}, cancel, fd,
                            [&](uint64_t received, uint64_t) {
                              // The usage is per thread, so this baseline relies on the callback
                              // running on the test's own thread. If no call reported exactly 1,
                              // the baseline would stay 0 and earlier CPU time would count too.
                              if (received == 1) cpu_at_first_byte = thread_cpu_seconds();
                            });
  });
  ASSERT_TRUE(stored) << "one byte a second for ten seconds";
  EXPECT_LT(thread_cpu_seconds() - cpu_at_first_byte, 0.2);
}

TEST_F(PackageDownload, CancelEndsAStalledTransferAtOnce) {
  CancelSignal cancel;
  std::mutex mutex;
  std::condition_variable stalled;
  std::chrono::steady_clock::time_point raised_at;
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a notification sent before this wait began as well as spurious wakeups.
    stalled.wait(lock, [&] { return !progress.empty(); });
    // Released before the sleep, or a further progress callback would block on the mutex for three
    // seconds.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Taken before raise(), so the measured delay includes the whole wakeup.
    raised_at = std::chrono::steady_clock::now();
    cancel.raise();
  });
  double cpu_at_stall = 0;
  auto result = write_update_file_atomic(dir, "package-x.deb", [&](int fd) {
    return download_package(client, "https://corvanta.test/stall", 10, {}, cancel, fd, [&](uint64_t received, uint64_t) {
      // Overwritten on each call, so the baseline is the last progress before the stall.
      cpu_at_stall = thread_cpu_seconds();
      std::lock_guard lock(mutex);
      progress.emplace_back(received, 10);
      stalled.notify_one();
    });
  });
  auto returned_at = std::chrono::steady_clock::now();
  double cpu = thread_cpu_seconds() - cpu_at_stall;
  // Has to come before the ASSERT, which returns on failure: destroying a joinable thread
  // terminates the process. It also makes raised_at safe to read here.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (IoError{EINTR, "update cancelled"}));
  EXPECT_LT(cpu, 0.1);
  // Woken by the cancel, not by the 60 s budget running out.
  EXPECT_LT(returned_at - raised_at, std::chrono::seconds(1));
  EXPECT_TRUE(names().empty());

  // The signal stays raised, so later requests given it fail too, even for a body that would
  // otherwise arrive whole.
  EXPECT_EQ(store("bytes/5", 5, client, cancel).error().message, "update cancelled");
  EXPECT_EQ(fetch_feed(client, config_for("bytes/5"), cancel).error(), "update cancelled");
}

TEST_F(PackageDownload, TricklingBodyMeetsTheBudget) {
  CancelSignal cancel;
  // The signed size matches the 20 in the path, leaving the two-second budget as the reason to
  // fail.
  auto trickled = store("trickle/20", 20, server->client(std::chrono::seconds(2)), cancel);
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error().code, ETIMEDOUT);
  EXPECT_NE(trickled.error().message, "update deadline") << "the request's own time limit ends it";
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace corvanta::update
