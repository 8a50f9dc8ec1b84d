// corvanta-linux against a plain GTK application window with a header bar
// and a label (plain_window_baseline), each started as a fresh process:
//
// - start to first frame: from the spawn to the X server's MapNotify of the
//   toplevel titled "Corvanta" (GTK maps the window when its first frame is
//   ready to be drawn);
// - resident memory once idle: VmRSS two seconds after the map.
//
// Run it under Xvfb as an ordinary user (corvanta-linux refuses root), for
// example: tests/with-test-env tests/run-as-user build/release/bench/main_window_bench
// The application runs against the stand-in daemon with a demo mesh, in a
// fresh HOME and runtime directory per run. Aim: both at most 1.5x the baseline.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident_memory.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::filesystem::path fresh_dir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Waits for the MapNotify of a toplevel titled "Corvanta".
bool wait_for_map(Display* display, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      char* name = nullptr;
      const bool titled = XFetchName(display, event.xmap.window, &name) && name && std::string(name) == "Corvanta";
      if (name) XFree(name);
      if (titled) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

struct Run {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<pid_t> daemon;
};

void measure(benchmark::State& state, const std::function<Run()>& prepare) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  long rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run = prepare();
    XSync(display, True);
    state.ResumeTiming();
    const auto started = Clock::now();
    const pid_t pid = spawn(run.argv, run.env);
    const bool mapped = wait_for_map(display, started + 30s);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    state.PauseTiming();
    if (!mapped) state.SkipWithError("the window did not map");
    std::this_thread::sleep_for(2s);
    rss += bench::resident_kib(pid);
    stop(pid);
    if (run.daemon) stop(*run.daemon);
    state.ResumeTiming();
  }
  state.counters["idle_rss_kib"] = benchmark::Counter(static_cast<double>(rss), benchmark::Counter::kAvgIterations);
  XCloseDisplay(display);
}

void BM_PlainWindow(benchmark::State& state) {
  measure(state, [] { return Run{{PLAIN_WINDOW}, {}, std::nullopt}; });
}

void BM_MainWindow(benchmark::State& state) {
  if (::geteuid() == 0) {
    state.SkipWithError("corvanta-linux refuses root: run as an ordinary user");
    return;
  }
  measure(state, [] {
    const std::filesystem::path home = fresh_dir("corvanta-bench-home");
    const std::filesystem::path runtime = fresh_dir("corvanta-bench-run");
    const std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                       std::string("CORVANTA_CLI=") + CORVANTA_SIM, "GTK_A11Y=none"};
    const pid_t daemon = spawn({CORVANTA_SIM, "mesh", "start", "--instance=demo"}, env);
    const auto socket = home / ".corvanta/peer/demo/control.sock";
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    return Run{{CORVANTA_LINUX, "--instance", "demo"}, env, daemon};
  });
}

BENCHMARK(BM_PlainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
