// The hosting status decoder on a hostile status reply of about 1 MiB (long
// strings, arrays of 10,000 elements where the decoder reads lists), already
// parsed, against parsing the same bytes with the project's JSON reader. The
// decoder looks at no list beyond 16 elements and copies no text beyond its
// bound, so it should cost under a tenth of the parse.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/base/json.hpp"
#include "src/app/texts/hosting_status.hpp"

namespace {

using namespace corvanta;

std::string hostile_array(size_t count, const std::string& item) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + "]";
}

// The reply's text: every list the decoder reads holds 10,000 elements,
// every text it keeps is far past its bound, and the desktop_host object is
// in "services" as well as at the top level.
std::string hostile_reply() {
  const std::string long_text = "\"" + std::string(21000, 'x') + "\"";
  const std::string word = "\"" + std::string(1, 'w') + "\"";
  std::string host = "{";
  host += "\"backend\":" + long_text + ",\"blockers\":8193,\"consent\":3,\"consent_rev\":7";
  host += ",\"session\":" + long_text + ",\"diagnostic\":" + long_text + ",\"portal_detail\":" + long_text;
  host += ",\"audio\":" + long_text + ",\"input_mode\":" + long_text;
  host += ",\"consent_actions\":" + hostile_array(10000, "\"ask_again\"");
  host += ",\"blocker_reasons\":" + hostile_array(10000, word);
  host += ",\"encoder_probe_diagnostics\":" + hostile_array(10000, word);
  host += ",\"encoder\":" + long_text + ",\"software_reason\":" + long_text;
  host += ",\"encoder_info\":{\"source\":" + long_text + ",\"path\":" + long_text + ",\"version\":" + long_text +
          ",\"rejected_system_versions\":" + hostile_array(10000, word) + "}";
  host += ",\"openh264_download\":{\"state\":" + long_text + ",\"license\":" + long_text + "}";
  host += "}";
  std::string reply = "{\"kind\":\"status\",\"services\":{\"desktop\":true,\"desktop_hosting\":true,\"desktop_host\":" +
                      host + "},\"access\":{\"desktop\":" + long_text + "},\"desktop_host\":" + host + "}";
  return reply;
}

const std::string& reply_text() {
  static const std::string text = hostile_reply();
  return text;
}

void BM_ParseReply(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = json::parse(reply_text());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_text().size()));
}
BENCHMARK(BM_ParseReply)->Unit(benchmark::kMicrosecond);

void BM_DecodeHostingStatus(benchmark::State& state) {
  const json::Value parsed = *json::parse(reply_text());
  for (auto _ : state) {
    auto status = app::texts::decode_hosting_status(parsed);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_text().size()));
}
BENCHMARK(BM_DecodeHostingStatus)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's real time per iteration (the median when repeated).
class HostingRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  HostingRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto parse = reporter.times.find("BM_ParseReply");
  const auto decode = reporter.times.find("BM_DecodeHostingStatus");
  if (parse != reporter.times.end() && decode != reporter.times.end() && parse->second > 0) {
    std::printf("reply of %zu bytes: decode / parse = %.4fx (aim: below 0.1x)\n", reply_text().size(),
                decode->second / parse->second);
  }
  benchmark::Shutdown();
  return 0;
}
