#pragma once
// The framework's performance counters: what the host reports of its frames
// and pumps, what the engine reports of its commits, and the once-a-report
// summary of both, with the process's CPU use and resident memory.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vyx {

using PerfClock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

struct DurationSummary {
  nanoseconds mean{0};
  nanoseconds p50{0};
  nanoseconds p95{0};
  nanoseconds max{0};
  friend bool operator==(const DurationSummary&, const DurationSummary&) = default;
};

// Mean, p50 (index n/2 of the sorted list), p95 (index min(n x 95 / 100,
// n - 1)) and max; zeros for an empty list. Empties the list.
DurationSummary summarize(std::vector<nanoseconds>& samples);
// "mean/p50/p95/max" in milliseconds with two decimals.
std::string format_summary(const DurationSummary& s);
// A 32-bit float in its shortest decimal form.
std::string format_number(float v);

// What the engine counts between two reports.
struct EngineStatistics {
  uint64_t commits = 0;  // op batches sent to the host
  uint64_t items = 0;    // operations in them
  std::vector<nanoseconds> js;    // time running the page's tasks per commit
  std::vector<nanoseconds> core;  // time in layout hooks and batching per commit
};

// The engine's statistics record, shared by the engine thread (which
// records) and the host's frame timing (which takes them once per report).
struct FrameTimingStats {
  void record_commit(uint64_t items, nanoseconds js, nanoseconds core);
  EngineStatistics take();

 private:
  std::mutex mutex_;
  EngineStatistics stats_;
};

struct ProcessStats {
  std::optional<float> cpu_percent;
  std::optional<uint64_t> rss_bytes;
};

struct PerfReport {
  float fps = 0;
  float target_fps = 0;  // 0 when the display gives no refresh interval
  DurationSummary frame;
  DurationSummary gap;
  float over_budget = 0;  // share of frames longer than the refresh interval
  uint64_t commits = 0;
  DurationSummary js;
  DurationSummary core;
  uint64_t items = 0;
  float engine_percent = 0;  // share of the wall time the host spent applying batches
};

class PerfCounters {
 public:
  explicit PerfCounters(PerfClock::time_point start = PerfClock::now());

  // Time the host spent applying engine batches.
  void record_busy(nanoseconds busy);
  void record_frame(nanoseconds duration, bool painted);
  // One presented frame at `now`, with the display's refresh interval (0:
  // unknown).
  void record_refresh(PerfClock::time_point now, nanoseconds refresh_interval);
  void add_engine_statistics(EngineStatistics stats);
  // The counts since the last report; starts the next window.
  PerfReport report(PerfClock::time_point now);
  // CPU share since the last call and the current resident memory; either
  // is absent where the system does not give it.
  ProcessStats process_stats();

 private:
  PerfClock::time_point window_start_;
  nanoseconds busy_{0};
  std::vector<nanoseconds> frames_;
  uint64_t painted_ = 0;
  std::vector<nanoseconds> gaps_;
  std::optional<PerfClock::time_point> last_refresh_;
  uint64_t refreshes_ = 0;
  nanoseconds refresh_interval_{0};
  EngineStatistics engine_;
  std::optional<std::pair<PerfClock::time_point, nanoseconds>> last_cpu_;
};

}  // namespace vyx
