// One refresh of a mesh (status, list_peers and members on one checked
// connection, with the status tap watching every byte) against a local
// server that reports 1000 or 10,000 peers and as many members, both lists
// changed since the last refresh (as when every peer's traffic moves), and
// the same refresh when the lists came back unchanged; the decoding
// of the same three replies alone; and, as the yardstick, a bare parse of the
// same bytes by the fastest conforming parser at hand. The run ends, for each
// size, with the ratio of a refresh to that bare parse and the share of one
// core that one refresh a second takes (the aim for 10,000 peers: 5 % at most).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <map>

#if CORVANTA_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "core/base/testing/temp_dir.hpp"
#include "core/base/json.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/testing/fake_control_server.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "src/platform/control_transport.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace request = control::request;

// `turn` changes one byte of every row, as a second of traffic or a presence change would.
std::string peer_list(int count, int turn = 0) {
  const std::string rtt = std::to_string(12 + turn);
  std::string line = R"({"kind":"peer_list","rendezvous_live":true,"peers":[)";
  for (int i = 0; i < count; ++i) {
    if (i) line += ',';
    std::string n = std::to_string(i);
    line += R"({"peer_id":"peer-)" + n + R"(","display_name":"Device )" + n + R"(","overlay_ip":"10.77.)" +
            std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
            R"(","online":true,"link":"direct","rtt_ms":)" + rtt + R"(,"in_bytes":123456,"out_bytes":654321,)"
            R"("device_type":"linux","role":"member","access":{"shell":"admin","files":"member"}})";
  }
  return line + "]}";
}

std::string members(int count, int turn = 0) {
  const std::string online = turn ? "false" : "true";
  std::string line = R"({"kind":"members","mesh_id":"m1","mesh_name":"Bench","members":[)";
  for (int i = 0; i < count; ++i) {
    if (i) line += ',';
    std::string n = std::to_string(i);
    line += R"({"peer_id":"peer-)" + n + R"(","name":"Device )" + n +
            R"(","role":"member","added_by":"owner","added_ms":1700000000000,"online":)" + online + ","
            R"("granted_by":["owner"],"adders":["owner"]})";
  }
  return line + "]}";
}

// The three reply lines of a refresh, line feeds included, and the lists as
// they read after a change.
struct Replies {
  explicit Replies(int rows)
      : list(peer_list(rows) + "\n"),
        member_rows(members(rows) + "\n"),
        changed_list(peer_list(rows, 1) + "\n"),
        changed_member_rows(members(rows, 1) + "\n") {}
  std::string status = std::string(testing::kStatusLine) + "\n";
  std::string list;
  std::string member_rows;
  std::string changed_list;
  std::string changed_member_rows;
  int64_t bytes() const { return static_cast<int64_t>(status.size() + list.size() + member_rows.size()); }
};

void mesh_sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// `changing`: each refresh gets the lists the other way than the last did.
void refresh(benchmark::State& state, bool changing) {
  int peers = static_cast<int>(state.range(0));
  testing::TempDir home;
  platform::UserPaths paths{.root = home / ".corvanta"};
  auto dir = paths.root / "peer" / "home";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  const Replies replies(peers);
  std::atomic<uint64_t> refreshes{0};
  testing::FakeControlServer server(dir / "control.sock", [&](const std::string& line) {
    const bool turned = changing && refreshes.load() % 2 == 1;
    if (line.find("\"status\"") != std::string::npos) return testing::FakeControlServer::Response{replies.status};
    if (line.find("\"list_peers\"") != std::string::npos) {
      return testing::FakeControlServer::Response{turned ? replies.changed_list : replies.list};
    }
    return testing::FakeControlServer::Response{turned ? replies.changed_member_rows : replies.member_rows};
  });
  platform::LinuxControlTransport transport(paths);
  for (auto _ : state) {
    auto outcome = control_cycle::run_control_cycle(transport, "home", [&](control_cycle::ControlCycle& cycle) {
      bool ok = cycle.control_request("home", request::Status{}, 2s).has_value();
      ok &= cycle.control_request("home", request::ListPeers{}, 2s).has_value();
      ok &= cycle.control_request("home", request::Members{}, 2s).has_value();
      return ok;
    });
    if (!outcome.value || !outcome.last_status) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(outcome);
    ++refreshes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * replies.bytes());
}

void BM_ControlCycleRefresh(benchmark::State& state) { refresh(state, true); }
BENCHMARK(BM_ControlCycleRefresh)->Apply(mesh_sizes);

void BM_ControlCycleRefreshUnchanged(benchmark::State& state) { refresh(state, false); }
BENCHMARK(BM_ControlCycleRefreshUnchanged)->Apply(mesh_sizes);

// The typed decoding of the three replies, without the socket.
void BM_DecodeReplies(benchmark::State& state) {
  const Replies replies(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string* line : {&replies.status, &replies.list, &replies.member_rows}) {
      auto reply = control::decode_control_reply(std::string_view(*line).substr(0, line->size() - 1));
      if (!reply) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(reply);
    }
  }
  state.SetBytesProcessed(state.iterations() * replies.bytes());
}
BENCHMARK(BM_DecodeReplies)->Apply(mesh_sizes);

// Our strict reader alone on the same bytes.
void BM_StrictParse(benchmark::State& state) {
  const Replies replies(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string* line : {&replies.status, &replies.list, &replies.member_rows}) {
      auto document = json::parse_document(*line);
      if (!document) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(document);
    }
  }
  state.SetBytesProcessed(state.iterations() * replies.bytes());
}
BENCHMARK(BM_StrictParse)->Apply(mesh_sizes);

#if CORVANTA_HAVE_SIMDJSON
// A DOM parse of the same bytes: every value read and checked, nothing kept
// beyond the parser's own tape.
void BM_BareParse(benchmark::State& state) {
  const Replies replies(static_cast<int>(state.range(0)));
  std::vector<simdjson::padded_string> lines;
  for (const std::string* line : {&replies.status, &replies.list, &replies.member_rows}) lines.emplace_back(*line);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto parsed = parser.parse(line);
      if (parsed.error()) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(state.iterations() * replies.bytes());
}
BENCHMARK(BM_BareParse)->Apply(mesh_sizes);
#endif

// Shows the results as usual and keeps each benchmark's real time per
// iteration: the median when the run was repeated.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      // Real time per iteration in milliseconds, by benchmark and mesh size.
      times[{run.run_name.function_name, run.run_name.args}] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::pair<std::string, std::string>, double> times;
};

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corvanta::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [key, refresh_ms] : reporter.times) {
    if (key.first != "BM_ControlCycleRefresh") continue;
    const std::string& peers = key.second;
    std::printf("%s peers: a refresh takes %.2f ms, %.2f %% of one core at one refresh a second", peers.c_str(),
                refresh_ms, refresh_ms / 10.0);
    auto bare = reporter.times.find({"BM_BareParse", peers});
    if (bare != reporter.times.end() && bare->second > 0) std::printf("; refresh / bare parse: %.2fx", refresh_ms / bare->second);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}


