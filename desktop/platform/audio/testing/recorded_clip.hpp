#pragma once
// Test and benchmark support: an Opus clip recorded by the stand-in daemon
// (`desktop record --audio`), and the start of a worker of its own.

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/core/audio_records.hpp"
#include "desktop/platform/audio/audio_workers.hpp"

extern char** environ;

namespace corvanta::viewer::audio::testing {

struct RecordedClip {
  desktop::Bytes format;
  std::vector<desktop::Bytes> packets;
  uint32_t stream_id = 0;
  uint32_t generation = 0;
};

inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records `seconds` of sound into `path` with the simulator and reads its records back.
inline std::optional<RecordedClip> record_audio_clip(const std::string& sim, const std::string& path, int seconds) {
  if (run_program({sim, "desktop", "record", "--audio", "--seconds=" + std::to_string(seconds), "--output=" + path}) !=
      0) {
    return std::nullopt;
  }
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  std::string data = bytes.str();
  RecordedClip clip;
  size_t at = 0;
  while (at + 5 <= data.size()) {
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    uint32_t length = uint32_t{u8(at + 1)} << 24 | uint32_t{u8(at + 2)} << 16 | uint32_t{u8(at + 3)} << 8 | u8(at + 4);
    if (at + 5 + length > data.size()) return std::nullopt;
    desktop::Bytes payload(data.begin() + at + 5, data.begin() + at + 5 + length);
    if (u8(at) == 8) clip.format = std::move(payload);
    if (u8(at) == 9) clip.packets.push_back(std::move(payload));
    at += 5 + length;
  }
  if (clip.format.empty() || clip.packets.empty()) return std::nullopt;
  auto first = desktop::decode_audio_packet(clip.packets.front());
  if (!first) return std::nullopt;
  clip.stream_id = first->stream_id;
  clip.generation = first->generation;
  return clip;
}

// A worker with its own admission, ledger and engine marker.
inline AudioWorkerStart standalone_worker_start(const std::array<uint64_t, 3>& owner) {
  AudioWorkerStart start;
  start.owner = owner;
  start.admission = std::make_shared<AudioAdmission>();
  start.ledger = std::make_shared<AudioSequenceLedger>(owner);
  start.epoch = std::chrono::steady_clock::now();
  start.marker = std::make_shared<int>(0);
  return start;
}

}  // namespace corvanta::viewer::audio::testing
