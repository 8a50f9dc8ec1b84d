/*
 * Records clips by running the program named in CORVANTA_SIM_PROGRAM, reads the file back as a
 * format and a list of frames, and feeds those to a GstDecoder. record_clip joins recording and
 * reading in a temporary directory that it removes again. decode_all takes such a clip with a
 * stream stamp, which stamp_for can derive from it, and keeps a small description of each decoded
 * frame. The functions at the end set sanitizer defaults for the whole test program.
 */
#include "tests/support/clip_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/testing/framed_records.hpp"

extern char** environ;

namespace corvanta::viewer::testing {

// When the pipe or the spawn fails, the result is the default one: status -1 and no output.
ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Written last, so the caller's values replace inherited ones of the same name.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn wants writable strings, so args points into a copy that lives until the function
  // returns.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = -1;
  // Unlike posix_spawnp this does not search PATH, so argv[0] has to be a path to the program.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read loop, which otherwise would never reach the
  // end of file.
  close(pipe_fds[1]);
  ProgramRun run;
  if (spawned != 0) {
    close(pipe_fds[0]);
    return run;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after reading: a child that fills the pipe blocks until someone reads, and would
  // never exit if it were waited for first.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

std::string sim_program() {
  const char* sim = std::getenv("CORVANTA_SIM_PROGRAM");
  return sim ? sim : "";
}

std::filesystem::path private_dir() {
  // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
  // literal.
  char dir_template[] = "/tmp/corvanta-decoder-clip.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace

void record_clip_file(const std::vector<std::string>& options, const std::string& path) {
  const std::string sim = sim_program();
  // A failed ASSERT only leaves this function; a caller has to check for a fatal failure before it
  // uses the file, as record_clip does.
  ASSERT_FALSE(sim.empty()) << "CORVANTA_SIM_PROGRAM is not set";
  std::vector<std::string> argv{sim, "desktop", "record"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--output=" + path);
  // HOME points to the clip's directory, so files the recorder places by HOME end up beside the
  // clip and not in the user's home.
  const auto home = std::filesystem::path(path).parent_path();
  const ProgramRun run = run_program(argv, {{"HOME", home.string()}});
  ASSERT_EQ(run.status, 0) << "desktop record failed";
}

Clip read_clip(const std::string& path) {
  Clip clip;
  for (const auto& [kind, payload] : desktop::testing::read_framed_records(path)) {
    auto record = desktop::decode_daemon_record(kind, payload);
    // Records that do not decode are passed over without a failure. Of several format records the
    // last one counts, while frames are kept in file order.
    if (!record) continue;
    if (auto* format = std::get_if<desktop::daemon_record::VideoFormat>(&*record)) clip.format = *format;
    if (auto* frame = std::get_if<desktop::daemon_record::VideoFrame>(&*record)) clip.frames.push_back(*frame);
  }
  return clip;
}

Clip record_clip(const std::vector<std::string>& options) {
  const auto dir = private_dir();
  const std::string path = (dir / "clip.rec").string();
  Clip clip;
  record_clip_file(options, path);
  // This asks about the whole running test, so a fatal failure from before the recording also
  // leads to an empty clip.
  if (!::testing::Test::HasFatalFailure()) clip = read_clip(path);
  std::filesystem::remove_all(dir);
  return clip;
}

FrameSeen describe(const DecodedFrame& frame) {
  FrameSeen seen{frame.width, frame.height, frame.stride, frame.pixels.size, frame.metadata,
                 frame.reservation ? frame.reservation->amounts() : BudgetAmounts{}};
  // With fewer than four bytes first_pixel stays all zero.
  if (frame.pixels.size >= 4) std::copy_n(frame.pixels.data.get(), 4, seen.first_pixel.begin());
  return seen;
}

VideoStreamStamp stamp_for(const Clip& clip, const void* identity, uint64_t epoch) {
  // The generation comes from the first frame and is 0 for a clip without frames.
  return VideoStreamStamp{identity, epoch, clip.format.stream_id,
                          clip.frames.empty() ? 0 : clip.frames.front().generation};
}

DecodeRun decode_all(GstDecoder& decoder, const Clip& clip, const VideoStreamStamp& stamp,
                     std::chrono::milliseconds budget) {
  DecodeRun run;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // False means a decoder error, now stored in run.error. A pull that brings no frame is still
  // true, so the loops below need their own deadline checks.
  auto pull_once = [&](std::chrono::milliseconds wait) {
    auto pulled = decoder.pull(wait);
    if (!pulled) {
      run.error = pulled.error();
      return false;
    }
    if (*pulled) run.frames.push_back(describe(**pulled));
    return true;
  };
  for (const auto& frame : clip.frames) {
    while (true) {
      auto pushed = decoder.push(frame, stamp);
      if (!pushed) {
        ADD_FAILURE() << "push failed with " << int(pushed.error());
        return run;
      }
      if (*pushed == PushResult::Accepted) break;
      if (*pushed == PushResult::Discarded) {
        ADD_FAILURE() << "push discarded";
        return run;
      }
      // The decoder did not take the frame, so one pull makes room and the same frame is pushed
      // again. Running out of time returns what has come out so far without recording a failure;
      // the caller has to compare the frame counts.
      if (!pull_once(std::chrono::milliseconds(20)) || std::chrono::steady_clock::now() > deadline) return run;
    }
  }
  // Frames can still be inside the decoder after the last push. With 10 frames pushed and 7 out,
  // this pulls until the other 3 arrive, an error occurs or time runs out.
  while (run.frames.size() < clip.frames.size() && std::chrono::steady_clock::now() < deadline)
    if (!pull_once(std::chrono::milliseconds(50))) break;
  return run;
}

}  // namespace corvanta::viewer::testing

// GLib's library constructor keeps one allocation for the life of the
// process. Full stacks are needed to tell it apart from a GStreamer object
// this process failed to release (GLib has no frame pointers).
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
// The sanitizer runtime finds this function by its name at startup; nothing in the program needs
// to call it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
