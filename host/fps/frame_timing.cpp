/*
 * Turns the signals of a GdkFrameClock into phase durations and, at most once a second, into one
 * log line. The signal handlers read the clock and hand the time to a shared FrameTiming, which
 * measures a phase from the mark left by the one before, so before_paint has to come first in a
 * frame. Samples collect in two borrow cells, fed by painted frames and by pumps, until
 * after_paint summarises them. A separate hook on the clock's layout signal redraws canvases and
 * restarts paused shader views.
 */
#include "host/fps/frame_timing.hpp"

#include <glib.h>

#include <cstdio>

#include "host/canvas/canvas_view.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/log.hpp"
#include "host/view/paint_timing.hpp"
#include "host/shader/render_texture.hpp"
#include "host/shader/shader_state.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"

namespace vyx::host {

namespace {

using Clock = FrameTiming::Clock;

// An unset mark gives zero, so a phase signal that arrives before the first before_paint records
// no time instead of reading an empty optional.
vyx::nanoseconds since(const std::optional<Clock::time_point>& mark, Clock::time_point now) {
  return mark ? std::chrono::duration_cast<vyx::nanoseconds>(now - *mark) : vyx::nanoseconds{0};
}

using TimingRef = std::shared_ptr<FrameTiming>;

FrameTiming& timing_of(gpointer data) { return *unbox<TimingRef>(data); }

void on_before_paint(GdkFrameClock*, gpointer data) { timing_of(data).before_paint(Clock::now()); }
void on_update(GdkFrameClock*, gpointer data) { timing_of(data).update(Clock::now()); }
void on_layout(GdkFrameClock*, gpointer data) { timing_of(data).layout(Clock::now()); }
void on_paint(GdkFrameClock*, gpointer data) { timing_of(data).paint(Clock::now()); }

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  // Read before the refresh query and the log check, so that their cost stays out of the measured
  // frame.
  const auto now = Clock::now();
  gint64 interval = 0;
  gint64 presentation = 0;
  gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &interval, &presentation);
  // Decides only whether a line is built. after_paint runs either way, because it also records the
  // frame and empties the sample lists.
  const bool log_line = !g_log_writer_default_would_drop(G_LOG_LEVEL_INFO, kPerfLogDomain);
  if (auto line = timing_of(data).after_paint(now, std::chrono::microseconds(std::max<gint64>(interval, 0)), log_line)) {
    log::write_info(kPerfLogDomain, *line, log::kFps);
  }
}

void on_timing_root_realize(GtkWidget* widget, gpointer data) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
    connect_frame_phases(clock, unbox<TimingRef>(data));
  }
}

void on_layout_realize(GtkWidget* widget, gpointer) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
    // The widget is the hook's user data, and g_signal_connect_object drops the handler when the
    // widget is finalised, so a clock that outlives the view never calls the hook with a dead
    // pointer.
    g_signal_connect_object(clock, "layout", G_CALLBACK(frame_layout_hook), widget, GConnectFlags{});
  }
}

}  // namespace

FrameTiming::FrameTiming(std::shared_ptr<vyx::PerfCounters> counters,
                         std::shared_ptr<vyx::FrameTimingStats> engine_stats, Clock::time_point now)
    : counters_(std::move(counters)), engine_stats_(std::move(engine_stats)), last_report_(now) {}

// Starts a frame by clearing what the last one left. A phase the clock skips then counts as zero,
// and the thread's snapshot and canvas times cover this frame alone.
void FrameTiming::before_paint(Clock::time_point now) {
  frame_start_ = now;
  last_mark_ = now;
  painted_ = false;
  update_time_ = layout_time_ = vyx::nanoseconds{0};
  PaintTiming& thread = paint_timing();
  thread.paint = thread.canvas = vyx::nanoseconds{0};
}

void FrameTiming::update(Clock::time_point now) {
  // Runs from the previous mark to this handler. With before_paint at 0 ms, update at 3 ms and
  // layout at 5 ms, update gets 3 ms and layout 2 ms. If layout is skipped, its time falls to
  // paint.
  update_time_ = since(last_mark_, now);
  last_mark_ = now;
}

void FrameTiming::layout(Clock::time_point now) {
  layout_time_ = since(last_mark_, now);
  last_mark_ = now;
}

// The phase lists grow only here, one entry in each, so they stay equally long and a frame that
// never paints adds no samples.
void FrameTiming::paint(Clock::time_point now) {
  const vyx::nanoseconds paint_time = since(last_mark_, now);
  last_mark_ = now;
  painted_ = true;
  const PaintTiming& thread = paint_timing();
  auto phases = phases_.borrow_mut();
  phases->update.push_back(update_time_);
  phases->layout.push_back(layout_time_);
  phases->paint.push_back(paint_time);
  phases->snapshot.push_back(std::chrono::duration_cast<vyx::nanoseconds>(thread.paint));
  phases->canvas.push_back(std::chrono::duration_cast<vyx::nanoseconds>(thread.canvas));
}

std::optional<std::string> FrameTiming::after_paint(Clock::time_point now, vyx::nanoseconds refresh_interval,
                                                    bool log_line) {
  // Resetting the start means that an after_paint without a new before_paint records no frame,
  // though it still records a refresh and may still report.
  if (frame_start_) {
    counters_->record_frame(since(frame_start_, now), painted_);
    frame_start_.reset();
  }
  counters_->record_refresh(now, refresh_interval);
  // A gap of exactly one second is due. The next second is counted from this report, not from a
  // fixed grid, so a late report is not followed by an early one.
  if (now - last_report_ < std::chrono::seconds(1)) return std::nullopt;
  last_report_ = now;
  if (engine_stats_) counters_->add_engine_statistics(engine_stats_->take());
  PhaseSummaries s;
  // Nothing here clears the sample lists: the tests rely on summarize leaving them empty for the
  // next second.
  s.drain = vyx::summarize(*drains_.borrow_mut());
  {
    // The borrow ends with this block, before the counters are asked for their report.
    auto phases = phases_.borrow_mut();
    s.update = vyx::summarize(phases->update);
    s.layout = vyx::summarize(phases->layout);
    s.paint = vyx::summarize(phases->paint);
    s.snapshot = vyx::summarize(phases->snapshot);
    s.canvas = vyx::summarize(phases->canvas);
  }
  // Checked only after the summaries, or the lists would keep growing while the log level drops
  // the line.
  if (!log_line) return std::nullopt;
  const vyx::PerfReport report = counters_->report(now);
  return format_frame_timing_line(report, counters_->process_stats(), s);
}

// One duration feeds two figures: the busy time in the counters and the drain summary of the next
// line.
void FrameTiming::record_pump(vyx::nanoseconds duration) {
  counters_->record_busy(duration);
  drains_.borrow_mut()->push_back(duration);
}

std::string format_frame_timing_line(const vyx::PerfReport& r, const vyx::ProcessStats& process,
                                     const PhaseSummaries& p) {
  using vyx::format_number;
  using vyx::format_summary;
  std::string cpu = process.cpu_percent ? format_number(*process.cpu_percent) + "%" : "-";
  std::string rss = "-";
  if (process.rss_bytes) {
    char buf[32];
    // Decimal megabytes: 123456789 bytes print as 123.5 MB.
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(*process.rss_bytes) / 1000000.0);
    rss = buf;
  }
  std::string line = "fps " + format_number(r.fps) + "/" + format_number(r.target_fps);
  line += " frame " + format_summary(r.frame) + " gap " + format_summary(r.gap);
  // over_budget is a fraction, so 0.25 prints as 25%.
  line += " over " + format_number(r.over_budget * 100) + "%";
  line += " update " + format_summary(p.update) + " layout " + format_summary(p.layout);
  line += " paint " + format_summary(p.paint) + " snapshot " + format_summary(p.snapshot);
  line += " canvas " + format_summary(p.canvas) + " drain " + format_summary(p.drain);
  line += " commits " + format_number(static_cast<float>(r.commits)) + " js " + format_summary(r.js);
  line += " core " + format_summary(r.core) + " items " + format_number(static_cast<float>(r.items));
  line += " engine " + format_number(r.engine_percent) + "% cpu " + cpu + " rss " + rss;
  return line;
}

void connect_frame_phases(GdkFrameClock* clock, std::shared_ptr<FrameTiming> timing) {
  using Handler = void (*)(GdkFrameClock*, gpointer);
  const std::pair<const char*, Handler> phases[] = {
      {"before-paint", on_before_paint}, {"update", on_update},           {"layout", on_layout},
      {"paint", on_paint},               {"after-paint", on_after_paint},
  };
  for (auto [signal, handler] : phases) {
    // Each handler gets its own copy of the shared pointer, freed with the handler, so the
    // FrameTiming lives as long as one of them stays connected.
    connect_boxed(clock, signal, G_CALLBACK(handler), timing);
  }
}

void install_frame_timing(VyxView* root, std::shared_ptr<FrameTiming> timing) {
  GtkWidget* widget = GTK_WIDGET(root);
  if (gtk_widget_get_realized(widget)) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) connect_frame_phases(clock, timing);
  }
  // The pointer is moved only here, after the connection above has taken its copy.
  connect_boxed(widget, "realize", G_CALLBACK(on_timing_root_realize), std::move(timing));
}

void surface_frame_timing(Surface& surface) {
  // A second call would connect the handlers again and count each frame twice.
  if (surface.frame_timing) return;
  auto timing =
      std::make_shared<FrameTiming>(std::make_shared<vyx::PerfCounters>(), std::make_shared<vyx::FrameTimingStats>());
  surface.frame_timing = timing;
  paint_timing().on = true;
  // The engine gets the same statistics object that after_paint takes from. This must precede the
  // move of timing below.
  send_engine_message(surface, vyx::msg::FrameTiming{timing->engine_stats()});
  install_frame_timing(surface.root(), std::move(timing));
}

void record_surface_pump(Surface& surface, vyx::nanoseconds duration) {
  if (surface.frame_timing) surface.frame_timing->record_pump(duration);
}

void connect_frame_layout_hook(VyxView* root) {
  GtkWidget* widget = GTK_WIDGET(root);
  // A root that is already realized has sent its signal, so the clock is hooked at once.
  if (gtk_widget_get_realized(widget)) on_layout_realize(widget, nullptr);
  g_signal_connect(widget, "realize", G_CALLBACK(on_layout_realize), nullptr);
}

void frame_layout_hook(GdkFrameClock*, gpointer root) {
  auto surface = view_surface(VYX_VIEW(root));
  if (!surface) return;
  redraw_live_canvases(*surface);
  for (auto& widget : take_visible_views(surface->widget_lists.paused_shader_views)) {
    VyxView* view = VYX_VIEW(widget.get());
    {
      // The scope ends this mutable borrow before shader_frame_tick works on the same view. A view
      // without a shader is skipped and gets no tick.
      auto s = view_state_mut(view);
      if (!s->shader) continue;
      s->shader->paused = false;
    }
    shader_frame_tick(view);
  }
}

}  // namespace vyx::host
