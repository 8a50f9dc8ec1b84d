/*
 * Gathers frame, refresh and engine samples in lists and totals and condenses them into one report
 * per window. FrameTimingStats locks because two threads use it; what take() answers goes to
 * PerfCounters through add_engine_statistics, and PerfCounters itself has no lock. report() drains
 * the lists through summarize and resets the totals, while the last refresh time and the refresh
 * interval carry over.
 */
#include "vyx/perf/perf_counters.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <utility>

namespace vyx {

DurationSummary summarize(std::vector<nanoseconds>& samples) {
  DurationSummary s;
  const std::size_t n = samples.size();
  if (n > 0) {
    std::sort(samples.begin(), samples.end());
    nanoseconds sum{0};
    for (nanoseconds d : samples) sum += d;
    s.mean = sum / static_cast<int64_t>(n);
    // With an even count this is the upper of the two middle samples: 1, 2, 3 and 4 ms give 3 ms.
    s.p50 = samples[n / 2];
    s.p95 = samples[std::min(n * 95 / 100, n - 1)];
    s.max = samples.back();
  }
  samples.clear();
  return s;
}

std::string format_summary(const DurationSummary& s) {
  auto ms = [](nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.2f/%.2f/%.2f/%.2f", ms(s.mean), ms(s.p50), ms(s.p95), ms(s.max));
  return buf;
}

std::string format_number(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void FrameTimingStats::record_commit(uint64_t items, nanoseconds js, nanoseconds core) {
  std::lock_guard lock(mutex_);
  ++stats_.commits;
  stats_.items += items;
  stats_.js.push_back(js);
  stats_.core.push_back(core);
}

EngineStatistics FrameTimingStats::take() {
  std::lock_guard lock(mutex_);
  // Swapping in an empty record under the lock puts each commit in exactly one take.
  return std::exchange(stats_, EngineStatistics{});
}

PerfCounters::PerfCounters(PerfClock::time_point start) : window_start_(start) {}

void PerfCounters::record_busy(nanoseconds busy) { busy_ += busy; }

void PerfCounters::record_frame(nanoseconds duration, bool painted) {
  frames_.push_back(duration);
  if (painted) ++painted_;
}

void PerfCounters::record_refresh(PerfClock::time_point now, nanoseconds refresh_interval) {
  // The first refresh has no gap, and a time before the last one adds none. last_refresh_ outlives
  // report(), so a window's first gap can reach back into the window before.
  if (last_refresh_ && now >= *last_refresh_) gaps_.push_back(now - *last_refresh_);
  last_refresh_ = now;
  ++refreshes_;
  // An unknown interval (0) leaves the last known one in force.
  if (refresh_interval.count() > 0) refresh_interval_ = refresh_interval;
}

void PerfCounters::add_engine_statistics(EngineStatistics stats) {
  engine_.commits += stats.commits;
  engine_.items += stats.items;
  engine_.js.insert(engine_.js.end(), stats.js.begin(), stats.js.end());
  engine_.core.insert(engine_.core.end(), stats.core.begin(), stats.core.end());
}

PerfReport PerfCounters::report(PerfClock::time_point now) {
  PerfReport r;
  const double window = std::chrono::duration<double>(now - window_start_).count();
  // An empty window leaves both rates at 0 and avoids a division by zero.
  if (window > 0) {
    r.fps = static_cast<float>(static_cast<double>(refreshes_) / window);
    r.engine_percent = static_cast<float>(std::chrono::duration<double>(busy_).count() / window * 100);
  }
  if (refresh_interval_.count() > 0) r.target_fps = static_cast<float>(1e9 / static_cast<double>(refresh_interval_.count()));
  // Has to run before summarize(frames_), which empties the list.
  if (!frames_.empty() && refresh_interval_.count() > 0) {
    const auto over = std::count_if(frames_.begin(), frames_.end(), [&](nanoseconds d) { return d > refresh_interval_; });
    r.over_budget = static_cast<float>(over) / static_cast<float>(frames_.size());
  }
  r.frame = summarize(frames_);
  r.gap = summarize(gaps_);
  r.commits = engine_.commits;
  r.items = engine_.items;
  r.js = summarize(engine_.js);
  r.core = summarize(engine_.core);
  engine_ = {};
  busy_ = nanoseconds{0};
  refreshes_ = 0;
  painted_ = 0;
  window_start_ = now;
  return r;
}

ProcessStats PerfCounters::process_stats() {
  ProcessStats s;
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    const nanoseconds used = std::chrono::seconds(cpu.tv_sec) + nanoseconds(cpu.tv_nsec);
    const auto now = PerfClock::now();
    // The first call has no earlier reading, so the CPU share stays absent. The clock adds up all
    // threads of the process, so the share can pass 100 on several cores.
    if (last_cpu_ && now > last_cpu_->first) {
      const double wall = std::chrono::duration<double>(now - last_cpu_->first).count();
      s.cpu_percent = static_cast<float>(std::chrono::duration<double>(used - last_cpu_->second).count() / wall * 100);
    }
    last_cpu_ = {now, used};
  }
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  const long page = sysconf(_SC_PAGESIZE);
  // The second field of statm counts resident pages, hence the factor.
  if (statm >> size >> resident && page > 0) s.rss_bytes = resident * static_cast<uint64_t>(page);
  return s;
}

}  // namespace vyx
