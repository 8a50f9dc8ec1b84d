// The feed check and the notes renderer against SHA-512 of the same bytes:
// verifying a feed hashes its body once more inside the signature check, so
// a small multiple of the hash is the floor.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "core/update/feed.hpp"
#include "core/update/release_notes.hpp"
#include "core/update/testing/sample_release.hpp"

namespace {

using namespace corvanta::update;

constexpr size_t kBytes = 65536;

std::string footnote_line() {
  std::string line;
  while (line.size() + 4 <= kBytes) line += "[^1]";
  line.resize(kBytes, 'x');
  return line;
}

// The removal as first described: find the first reference, cut it, search
// again from the start.
std::string remove_references_rescanning(std::string text) {
  while (true) {
    size_t open = text.find("[^");
    if (open == std::string::npos) return text;
    size_t close = text.find(']', open + 2);
    if (close == std::string::npos) return text;
    text.erase(open, close - open + 1);
  }
}

void sha512_of(benchmark::State& state, const std::string& bytes) {
  unsigned char digest[64];
  unsigned size = 0;
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Sha512OfFeed(benchmark::State& state) { sha512_of(state, testing::full_size_feed()); }

void BM_VerifyFeed(benchmark::State& state) {
  std::string feed = testing::full_size_feed();
  FeedConfig config = testing::test_feed_config();
  if (feed.size() != kBytes || !verify_feed(feed, config)) {
    state.SkipWithError("the feed does not verify");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(verify_feed(feed, config));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * feed.size()));
}

void BM_Sha512OfNotes(benchmark::State& state) { sha512_of(state, footnote_line()); }

void BM_RenderFootnoteLine(benchmark::State& state) {
  std::string line = footnote_line();
  for (auto _ : state) benchmark::DoNotOptimize(render_release_notes(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_FootnotesRescanningBaseline(benchmark::State& state) {
  std::string line = footnote_line();
  for (auto _ : state) benchmark::DoNotOptimize(remove_references_rescanning(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

BENCHMARK(BM_Sha512OfFeed);
BENCHMARK(BM_VerifyFeed);
BENCHMARK(BM_Sha512OfNotes);
BENCHMARK(BM_RenderFootnoteLine);
BENCHMARK(BM_FootnotesRescanningBaseline);

}  // namespace
