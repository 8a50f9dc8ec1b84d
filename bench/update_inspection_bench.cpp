// The updater's checks of a download: verifying a full-size feed and the
// inspection's digest pass over a 100 MB package file (65536-byte blocks
// through a descriptor), against `openssl dgst -sha256` of the same file in
// the same run. Both read a page-cache-warm file; the aim is at most 1.2x.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/update/feed.hpp"
#include "core/update/testing/sample_release.hpp"
#include "src/update/package_inspection.hpp"

namespace {

using namespace corvanta::update;

constexpr uint64_t kPackageBytes = 100'000'000;

// The package file, made once per run and removed at exit.
const std::string& package_path() {
  static const std::string path = [] {
    std::string made = (std::filesystem::temp_directory_path() / "corvanta-inspection-bench.bin").string();
    FILE* out = std::fopen(made.c_str(), "wb");
    std::string block(1 << 20, '\0');
    uint32_t state = 2463534242u;
    for (char& c : block) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    for (uint64_t written = 0; written < kPackageBytes; written += block.size())
      std::fwrite(block.data(), 1, std::min<uint64_t>(block.size(), kPackageBytes - written), out);
    std::fclose(out);
    std::atexit([] { std::filesystem::remove(std::filesystem::temp_directory_path() / "corvanta-inspection-bench.bin"); });
    return made;
  }();
  return path;
}

void BM_OpensslDgstSha256(benchmark::State& state) {
  std::string command = "openssl dgst -sha256 '" + package_path() + "'";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
    }
    if (::pclose(pipe) != 0) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

void BM_VerifyFeedAndDigestPackage(benchmark::State& state) {
  std::string feed = testing::full_size_feed();
  FeedConfig config = testing::test_feed_config();
  if (feed.size() != kMaxFeedBytes || !verify_feed(feed, config)) {
    state.SkipWithError("the feed does not verify");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_feed(feed, config));
    int fd = ::open(package_path().c_str(), O_RDONLY | O_CLOEXEC);
    auto digest = package_digest(fd, kPackageBytes);
    ::close(fd);
    if (!digest) state.SkipWithError("the digest pass failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

// The baseline first, so both measure a warm page cache; wall time, since
// the baseline works in a child process.
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyFeedAndDigestPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
