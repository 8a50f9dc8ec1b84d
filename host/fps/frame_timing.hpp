#pragma once
// Frame timing of a surface: the phases of every frame on the root view's
// frame clock, the time spent snapshotting and drawing canvases, and the
// pumps that apply engine batches, summarised once a second on the
// "vyx::perf" log target together with the framework's counters. Also the
// frame layout hook that restarts work waiting for the next frame.

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cell/borrow_cell.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/perf/perf_counters.hpp"

namespace vyx::host {

class Surface;

inline constexpr const char* kPerfLogDomain = "vyx::perf";

struct PhaseSamples {
  std::vector<vyx::nanoseconds> update;
  std::vector<vyx::nanoseconds> layout;
  std::vector<vyx::nanoseconds> paint;
  std::vector<vyx::nanoseconds> snapshot;
  std::vector<vyx::nanoseconds> canvas;
};

struct PhaseSummaries {
  vyx::DurationSummary update, layout, paint, snapshot, canvas, drain;
};

class FrameTiming {
 public:
  using Clock = vyx::PerfClock;

  FrameTiming(std::shared_ptr<vyx::PerfCounters> counters, std::shared_ptr<vyx::FrameTimingStats> engine_stats,
              Clock::time_point now = Clock::now());

  // Phase handlers; `now` is taken at the handler's start.
  void before_paint(Clock::time_point now);
  void update(Clock::time_point now);
  void layout(Clock::time_point now);
  void paint(Clock::time_point now);
  // Answers the summary line when a report is due and `log_line` is set.
  std::optional<std::string> after_paint(Clock::time_point now, vyx::nanoseconds refresh_interval, bool log_line);

  // One pump of the surface, from its start to the end of its batches.
  void record_pump(vyx::nanoseconds duration);

  const std::shared_ptr<vyx::PerfCounters>& counters() const { return counters_; }
  const std::shared_ptr<vyx::FrameTimingStats>& engine_stats() const { return engine_stats_; }

 private:
  std::shared_ptr<vyx::PerfCounters> counters_;
  std::shared_ptr<vyx::FrameTimingStats> engine_stats_;
  std::optional<Clock::time_point> frame_start_;
  std::optional<Clock::time_point> last_mark_;
  vyx::nanoseconds update_time_{0};
  vyx::nanoseconds layout_time_{0};
  corvanta::BorrowCell<PhaseSamples> phases_{"frame phase samples"};
  corvanta::BorrowCell<std::vector<vyx::nanoseconds>> drains_{"pump samples"};
  Clock::time_point last_report_;
  bool painted_ = false;
};

// The once-a-second line.
std::string format_frame_timing_line(const vyx::PerfReport& report, const vyx::ProcessStats& process,
                                     const PhaseSummaries& phases);

// Connects the phase handlers to the root view's frame clock now (when
// realized) and on every later realization.
void install_frame_timing(VyxView* root, std::shared_ptr<FrameTiming> timing);
void connect_frame_phases(GdkFrameClock* clock, std::shared_ptr<FrameTiming> timing);

// Gives the surface frame timing: its record, the thread's paint-time
// accounting, and the handlers on its root view.
void surface_frame_timing(Surface& surface);
// Called by the surface pump when the surface measures its frames.
void record_surface_pump(Surface& surface, vyx::nanoseconds duration);

// Connects the frame layout hook to the root view's frame clock on every
// realization.
void connect_frame_layout_hook(VyxView* root);
// The hook, given the root view: redraws the surface's waiting canvases,
// then resumes the ticks of its shader views that became visible again.
void frame_layout_hook(GdkFrameClock* clock, gpointer root);

}  // namespace vyx::host
