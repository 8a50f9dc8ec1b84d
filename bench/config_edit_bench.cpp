// Editing one [[peer]] block of a config.toml that holds 1000 of them.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/config/config_editor.hpp"
#include "core/config/config_transaction.hpp"
#include "core/config/peer_block.hpp"
#include "core/config/peer_sections.hpp"

namespace corvanta::config {
namespace {

constexpr int kBlocks = 1000;
// Must name a block that large_config writes, so its index has to stay below kBlocks. Block 500
// sits halfway, with 500 blocks before it and 499 after.
const std::string kInstance = "mesh-500";

// Each block mixes basic and literal strings, trailing comments, an array over several lines and a
// nested [[peer.web_service]] table, so an edit has to find its key among varied TOML.
std::string large_config() {
  std::string text = "# shared configuration\n\n";
  for (int i = 0; i < kBlocks; ++i) {
    std::string n = std::to_string(i);
    text += "[[peer]]\nname = \"mesh-" + n + "\"\nmesh_id = \"id-" + n + "\"\npassword = \"secret-" + n +
            "\"\ndisplay_name = \"Desk " + n + "\" # shown to others\nrendezvous_endpoints = [\n  \"corvanta://r" + n +
            "\",\n  \"corvanta://backup\", # spare\n]\nshell_access = \"owner\"\nmtu = 1280\nexpose_ports = [\"22\", \"8080@admin\"]\n"
            "[[peer.web_service]]\nport = 443\nname = 'Admin'\n\n";
  }
  return text;
}

// Parses the kInstance block out of the text and replaces only the display name, so the other
// settings still match the text. The text must contain that block.
PeerSettings edited_record(const std::string& text, int round) {
  auto block = select_peer_block(text, kInstance);
  PeerSettings settings = parse_peer_block(block->block, block->web_services, kInstance);
  settings.display_name = "Desk " + std::to_string(round);
  return settings;
}

void BM_EditBlockText(benchmark::State& state) {
  const std::string text = large_config();
  const PeerSettings settings = edited_record(text, 1);
  for (auto _ : state) {
    // The input text is never replaced, so each iteration makes the same edit, "Desk 500" to "Desk
    // 1", on the same bytes.
    auto edited = edit_peer_block_text(text, kInstance, settings, "secret-500", {ConfigKeyGroup::DisplayName});
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_EditBlockText)->Unit(benchmark::kMicrosecond);

void BM_ScanSections(benchmark::State& state) {
  const std::string text = large_config();
  for (auto _ : state) benchmark::DoNotOptimize(scan_toml_sections(text));
}
BENCHMARK(BM_ScanSections)->Unit(benchmark::kMicrosecond);

// Owns a fresh temporary directory holding one large config.toml, and deletes both when it goes
// out of scope.
class TempConfig {
 public:
  TempConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-bench-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is a mutable
    // string.
    dir_ = ::mkdtemp(pattern.data());
    std::ofstream(path()) << large_config();
  }
  ~TempConfig() { std::filesystem::remove_all(dir_); }
  std::filesystem::path path() const { return dir_ / "config.toml"; }

 private:
  std::filesystem::path dir_;
};

// Read, edit, write to a temporary file, flush it to disk and rename it.
void BM_PatchConfigFile(benchmark::State& state) {
  TempConfig config;
  const std::string text = large_config();
  // Two records take turns, "Desk 1" then "Desk 2", so each write changes the name the file held
  // before it.
  PeerSettings settings[2] = {edited_record(text, 1), edited_record(text, 2)};
  int round = 0;
  for (auto _ : state) {
    auto written = patch_config_text({config.path(), kInstance}, settings[round++ % 2], "secret-500",
                                     {ConfigKeyGroup::DisplayName});
    if (!written) state.SkipWithError(written.error().text().c_str());
  }
}
BENCHMARK(BM_PatchConfigFile)->Unit(benchmark::kMicrosecond);

// The whole save: lock, re-read, merge, check and write.
void BM_ApplyConfigTransaction(benchmark::State& state) {
  TempConfig config;
  const std::string text = large_config();
  SettingsChange change;
  change.base = edited_record(text, 0);
  // edited_record set "Desk 0", but the file on disk says "Desk 500"; the base has to describe the
  // file as it stands before the first save.
  change.base.display_name = "Desk 500";
  change.base_password = SecretString("secret-500");
  change.changed = {ConfigKeyGroup::DisplayName};
  int round = 0;
  for (auto _ : state) {
    change.edited = change.base;
    // Counting up gives each save a name that differs from its base: "Desk 1" over "Desk 500",
    // then "Desk 2" over "Desk 1".
    change.edited.display_name = "Desk " + std::to_string(++round);
    auto written = apply_config_transaction({config.path(), kInstance}, {}, change);
    if (!written) state.SkipWithError(written.error().text().c_str());
    change.base = written->settings;
  }
}
BENCHMARK(BM_ApplyConfigTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvanta::config
