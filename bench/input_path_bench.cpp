// The viewer's input on its way to the daemon: from the input capture's call
// to the record's bytes read at the daemon's end of the desktop connection,
// through a real transport and its writer thread.
//
// - CaptureKeys: key down/up pairs at 1 kHz through `InputCapture::submit_key`.
//   Reports p50 and p99 of call-to-read latency per record.
// - PlainWriterKeys: the baseline, in the same run: the same record bytes handed
//   to a plain writer thread through a mutex and a condition variable, one
//   `send` each, read at the far end of a socketpair.
// - CaptureMotionBurst: 1000 motions through `submit_pointer_motion`, first
//   with the connection's writer running freely (time from the first call to
//   the last position read), then while the writer is blocked on a full socket
//   (a 1 MiB paste it cannot get rid of): `pointer_records` counts the pointer
//   records that reach the daemon for those 1000 motions (aim: 1).
//
// Aims: CaptureKeys p50 at most 1.5× and p99 at most 2× PlainWriterKeys'.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "desktop/core/input_record.hpp"
#include "desktop/session/desktop_endpoints.hpp"
#include "desktop/session/input_capture.hpp"
#include "desktop/session/testing/daemon_records.hpp"
#include "desktop/session/testing/fake_daemon.hpp"

namespace corvanta::viewer {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int kKeyPairs = 2000;
constexpr int kMotions = 1000;
constexpr uint32_t kKeyA = 38;

double micros(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void report_latencies(benchmark::State& state, const std::vector<double>& latencies) {
  state.counters["records"] = static_cast<double>(latencies.size());
  state.counters["p50_us"] = percentile(latencies, 0.5);
  state.counters["p99_us"] = percentile(latencies, 0.99);
}

// A streaming transport to a stand-in daemon whose end the benchmark reads,
// and a focused capture on it.
struct CapturePath {
  corvanta::testing::TempDir dir;
  testing::FakeDaemon daemon{dir / "control.sock"};
  std::shared_ptr<DesktopEndpoints> endpoints = std::make_shared<DesktopEndpoints>();
  std::shared_ptr<DesktopConnector> connector = std::make_shared<DesktopConnector>(endpoints, ::geteuid());
  std::optional<SpawnedTransport> transport;
  std::optional<InputCapture> capture;

  bool start() {
    daemon.on_video({{R"({"kind":"ok"})"}, "", false});
    daemon.on_audio({{R"({"kind":"ok"})"}, "", false});
    EndpointProjection projection{false, std::map<std::string, MeshIdentity>{{"mesh", {1, 2}}}};
    if (!endpoints->register_endpoint({"mesh", "peer-1", (dir / "control.sock").string()}, projection)) return false;
    transport = spawn_desktop_transport(
        "peer-1", "00112233445566778899aabbccddeeff", 5,
        [connector = connector] { return connect_desktop_endpoint(*connector, HostKey{"mesh", "peer-1"}); },
        [] { return uint64_t{0}; }, std::make_shared<Meter>());
    const auto deadline = Steady::now() + std::chrono::seconds(10);
    while (transport_state(transport->handle) != TransportState::Streaming && Steady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!send_start_record(transport->handle, 1, 77, 1280, 720, 30, 4000, 0x83, 1)) return false;
    if (!daemon.read_viewer_record()) return false;
    auto description = desktop::decode_daemon_record(1, testing::description_record(0x1C, 1).payload);
    if (!description) return false;
    auto stream = std::get<desktop::daemon_record::StreamDescription>(*description);
    {
      TransportLock lock(*transport->handle);
      lock->description = stream;
    }
    capture.emplace(transport->handle, kViewerWindowCapabilities);
    return capture->set_input_stream(stream, 1, 77, false) == InputOutcome{} &&
           capture->set_surface_focused(true) == InputOutcome{};
  }
  ~CapturePath() {
    capture.reset();
    if (transport) close_transport(transport->handle);
  }
};

void BM_CaptureKeys(benchmark::State& state) {
  for (auto _ : state) {
    CapturePath path;
    if (!path.start()) return state.SkipWithError("the transport did not stream");
    std::vector<double> latencies;
    auto next = Steady::now();
    for (int i = 0; i < kKeyPairs; ++i) {
      for (bool pressed : {true, false}) {
        const auto begin = Steady::now();
        if (path.capture->submit_key(kKeyA, pressed, true, false) != InputOutcome{}) {
          return state.SkipWithError("a key was refused");
        }
        if (!path.daemon.read_viewer_record()) return state.SkipWithError("nothing read");
        latencies.push_back(micros(Steady::now() - begin));
      }
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    report_latencies(state, latencies);
  }
}
BENCHMARK(BM_CaptureKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline writer: one record at a time from a queue to `send`.
class PlainWriter {
 public:
  explicit PlainWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~PlainWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  void hand(Bytes record) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(record));
    }
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Bytes record = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      (void)::send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
      lock.lock();
    }
  }
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

bool read_exact(int fd, uint8_t* into, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, into, size);
    if (n <= 0) return false;
    into += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_PlainWriterKeys(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return state.SkipWithError("socketpair");
    std::vector<double> latencies;
    {
      PlainWriter writer(fds[0]);
      uint32_t sequence = 0;
      auto next = Steady::now();
      for (int i = 0; i < kKeyPairs; ++i) {
        for (uint8_t pressed : {uint8_t{1}, uint8_t{0}}) {
          const auto begin = Steady::now();
          auto record = desktop::encode_wire_record(
              desktop::convert_input_event(desktop::input_event::Key{pressed, pressed, 0, 0, sequence++}, 1, 77));
          if (!record) return state.SkipWithError("encode");
          const size_t size = record->size();
          writer.hand(std::move(*record));
          std::vector<uint8_t> read(size);
          if (!read_exact(fds[1], read.data(), size)) return state.SkipWithError("nothing read");
          latencies.push_back(micros(Steady::now() - begin));
        }
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    }
    ::close(fds[0]);
    ::close(fds[1]);
    report_latencies(state, latencies);
  }
}
BENCHMARK(BM_PlainWriterKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureMotionBurst(benchmark::State& state) {
  const PictureRect rect{0, 0, 1000, 1000};
  for (auto _ : state) {
    CapturePath path;
    if (!path.start()) return state.SkipWithError("the transport did not stream");
    // Free writer: the burst until its last position is read.
    const auto begin = Steady::now();
    for (int i = 1; i <= kMotions; ++i) (void)path.capture->submit_pointer_motion(rect, i, i);
    for (;;) {
      auto record = path.daemon.read_viewer_record();
      if (!record) return state.SkipWithError("nothing read");
      if (record->first != 19) continue;
      // The last position is (1.0, 1.0): 0x3f800000 twice after the ids.
      if (record->second.compare(8, 8, std::string("\x3f\x80\x00\x00\x3f\x80\x00\x00", 8)) == 0) break;
    }
    state.counters["burst_ms"] = micros(Steady::now() - begin) / 1000.0;

    // Blocked writer: a paste larger than the socket can hold, nothing read
    // meanwhile, then the burst; afterwards everything is read.
    if (path.capture->paste_text(path.capture->input_epoch(), std::string(kMaxPasteBytes, 'x')) != InputOutcome{}) {
      return state.SkipWithError("the paste was refused");
    }
    // The writer fills the socket and blocks in its send (half a second is
    // plenty even for a sanitizer build; this is a benchmark, not a test).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 1; i <= kMotions; ++i) (void)path.capture->submit_pointer_motion(rect, kMotions - i, i);
    int pointers = 0;
    for (;;) {
      auto record = path.daemon.read_viewer_record();
      if (!record) return state.SkipWithError("nothing read");
      if (record->first != 19) continue;
      ++pointers;
      if (record->second.compare(8, 8, std::string("\x00\x00\x00\x00\x3f\x80\x00\x00", 8)) == 0) break;
    }
    state.counters["pointer_records"] = pointers;
  }
}
BENCHMARK(BM_CaptureMotionBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanta::viewer
