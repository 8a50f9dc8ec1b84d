// One refresh of a mesh (status, list_peers and members on one checked
// connection, with the status tap watching every byte) against a local
// server that reports 1000 peers and 1000 members.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/control/testing/fake_control_server.hpp"
#include "src/control_cycle/control_cycle.hpp"
#include "src/platform/control_transport.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace request = control::request;

std::string peer_list(int count) {
  std::string line = R"({"kind":"peer_list","rendezvous_live":true,"peers":[)";
  for (int i = 0; i < count; ++i) {
    if (i) line += ',';
    std::string n = std::to_string(i);
    line += R"({"peer_id":"peer-)" + n + R"(","display_name":"Device )" + n + R"(","overlay_ip":"10.77.)" +
            std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
            R"(","online":true,"link":"direct","rtt_ms":12,"in_bytes":123456,"out_bytes":654321,)"
            R"("device_type":"linux","role":"member","access":{"shell":"admin","files":"member"}})";
  }
  return line + "]}";
}

std::string members(int count) {
  std::string line = R"({"kind":"members","mesh_id":"m1","mesh_name":"Bench","members":[)";
  for (int i = 0; i < count; ++i) {
    if (i) line += ',';
    std::string n = std::to_string(i);
    line += R"({"peer_id":"peer-)" + n + R"(","name":"Device )" + n +
            R"(","role":"member","added_by":"owner","added_ms":1700000000000,"online":true,)"
            R"("granted_by":["owner"],"adders":["owner"]})";
  }
  return line + "]}";
}

void BM_ControlCycleRefresh(benchmark::State& state) {
  int peers = static_cast<int>(state.range(0));
  testing::TempDir home;
  platform::UserPaths paths{.root = home / ".corvanta"};
  auto dir = paths.root / "peer" / "home";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  std::string status = std::string(testing::kStatusLine) + "\n";
  std::string list = peer_list(peers) + "\n";
  std::string member_rows = members(peers) + "\n";
  testing::FakeControlServer server(dir / "control.sock", [&](const std::string& line) {
    if (line.find("\"status\"") != std::string::npos) return testing::FakeControlServer::Response{status};
    if (line.find("\"list_peers\"") != std::string::npos) return testing::FakeControlServer::Response{list};
    return testing::FakeControlServer::Response{member_rows};
  });
  platform::LinuxControlTransport transport(paths);
  for (auto _ : state) {
    auto outcome = control_cycle::run_control_cycle("home", [&] {
      bool ok = transport.control_request("home", request::Status{}, 2s).has_value();
      ok &= transport.control_request("home", request::ListPeers{}, 2s).has_value();
      ok &= transport.control_request("home", request::Members{}, 2s).has_value();
      return ok;
    });
    if (!outcome.value || !outcome.last_status) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(status.size() + list.size() + member_rows.size()));
}
BENCHMARK(BM_ControlCycleRefresh)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanta


