#include "src/update/agent_helper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/base/named_thread.hpp"
#include "src/platform/desktop/autostart.hpp"
#include "core/config/private_dir.hpp"

namespace corvanta::update {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDrainLimit{50};
constexpr size_t kChunk = 4096;
constexpr int kChunksPerCall = 16;

// Missing paths and paths through a non-directory are simply absent.
bool absent_error(int error) { return error == ENOENT || error == ENOTDIR; }

void kill_agent_helper(platform::OwnedChild& child) { child.kill_and_reap(); }

}  // namespace

void consider_helper_candidate(HelperCandidates& list, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    list.paths.push_back(path);
  } else if (!absent_error(errno)) {
    list.search_failed = true;
  }
}

HelperCandidates locate_agent_helper(const std::filesystem::path& root) {
  HelperCandidates list;
  std::string peers = (root / "peers").string();
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(peers.c_str())) {
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) list.search_failed = true;
        break;
      }
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      found.push_back(peers + "/" + std::string(name) + "/helper/corvanta-helper");
    }
    ::closedir(dir);
  } else if (!absent_error(errno)) {
    list.search_failed = true;
  }
  // Every path shares its components up to the entry name, so a byte order of
  // the whole paths is the component order.
  std::sort(found.begin(), found.end());
  consider_helper_candidate(list, (root / "coop" / "pi" / "extension" / "corvanta-helper").string());
  for (const auto& path : found) consider_helper_candidate(list, path);
  return list;
}

AgentHelperLookup choose_agent_helper(const HelperCandidates& candidates, const std::string& home,
                                      app::ExitPreparation& gate, const AgentHelperLimits& limits) {
  std::optional<helper_lookup::Found> best;
  for (const auto& path : candidates.paths) {
    std::optional<uint32_t> version = agent_helper_version(path, home, gate, limits);
    if (version && (!best || *version > best->version)) best = helper_lookup::Found{path, *version};
  }
  if (!best) {
    if (candidates.paths.empty()) return helper_lookup::NotFound{};
    return helper_lookup::Outdated{};
  }
  if (best->version < kMinimumAgentHelperVersion) return helper_lookup::Outdated{best->version};
  return *best;
}

AgentHelperLookup find_agent_helper(const std::string& home, app::ExitPreparation& gate,
                                    const AgentHelperLimits& limits) {
  HelperCandidates candidates = locate_agent_helper(std::filesystem::path(home) / ".corvanta");
  AgentHelperLookup lookup = choose_agent_helper(candidates, home, gate, limits);
  // A helper we could not look at may be the one that matters.
  if (candidates.search_failed && std::holds_alternative<helper_lookup::NotFound>(lookup)) {
    return helper_lookup::Outdated{};
  }
  return lookup;
}

std::optional<uint32_t> parse_agent_helper_version(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.empty() || bytes.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

std::optional<uint32_t> agent_helper_version(const std::string& path, const std::string& home,
                                             app::ExitPreparation& gate, const AgentHelperLimits& limits) {
  auto prepared = spawn_agent_helper(path, {"version"}, home);
  if (!prepared) return std::nullopt;
  AgentHelperRun run = wait_agent_helper(std::move(*prepared), limits.version_limit, limits.version_cap, gate);
  const auto* exited = std::get_if<helper_run::Exited>(&run);
  if (!exited || !exited->exited_normally || exited->exit_code != 0 || exited->overflowed) return std::nullopt;
  return parse_agent_helper_version(exited->stdout_bytes);
}

std::vector<std::string> uninstall_arguments(UninstallMode mode) {
  std::vector<std::string> args{"uninstall", "--all"};
  if (mode == UninstallMode::Check) args.emplace_back("--check");
  if (mode == UninstallMode::Force) args.emplace_back("--force");
  return args;
}

AgentHelperRun agent_helper_uninstall(const std::string& path, UninstallMode mode, const std::string& home,
                                      app::ExitPreparation& gate, std::chrono::milliseconds limit, size_t cap) {
  auto prepared = spawn_agent_helper(path, uninstall_arguments(mode), home);
  if (!prepared) return helper_run::NotStarted{};
  return wait_agent_helper(std::move(*prepared), limit, cap, gate);
}

IoResult<PreparedHelper> spawn_agent_helper(const std::string& path, const std::vector<std::string>& arguments,
                                            const std::string& home) {
  PreparedHelper prepared;
  prepared.executable = TRY(config::open_cli_executable(path));
  int fd = prepared.executable.get();
  // Running through the descriptor runs exactly the file that was checked.
  prepared.command.program = "/proc/self/fd/" + std::to_string(fd);
  prepared.command.args = arguments;
  prepared.command.set_env = {{"HOME", home}};
  prepared.command.unset_env = {"CORVANTA_COOP_ROOT", "CORVANTA_COOP_SKIP_LAUNCHD"};
  prepared.command.stdin_mode = platform::Stdio::Null;
  prepared.command.stdout_mode = platform::Stdio::Pipe;
  prepared.command.stderr_mode = platform::Stdio::Null;
  // An interpreter started through the path must still find the descriptor.
  prepared.command.inherit_fds = {fd};
  // What the helper leaves running, even in a session of its own, ends with it.
  prepared.command.reap_leftovers = true;
  return prepared;
}

int read_agent_helper_output(int fd, std::string& buffer, size_t cap, bool& overflowed) {
  char chunk[kChunk];
  for (int chunks = 0; chunks < kChunksPerCall;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (got == 0) return 0;
    size_t room = cap > buffer.size() ? cap - buffer.size() : 0;
    size_t keep = std::min(room, static_cast<size_t>(got));
    buffer.append(chunk, keep);
    // Dropped, but still read, so the helper never blocks on a full pipe.
    if (keep < static_cast<size_t>(got)) overflowed = true;
    ++chunks;
  }
  return 2;
}

AgentHelperRun wait_agent_helper(PreparedHelper prepared, std::chrono::milliseconds limit, size_t cap,
                                 app::ExitPreparation& gate) {
  const SteadyClock::time_point deadline = SteadyClock::now() + limit;
  platform::OwnedChild child;
  {
    // Held only across the start, so quitting cannot begin between the check
    // and the child's start.
    std::optional<app::OperationPermit> permit = gate.try_begin_operation();
    if (!permit) return helper_run::NotStarted{};
    auto started = platform::spawn(prepared.command);
    if (!started) return helper_run::NotStarted{};
    child = std::move(*started);
  }
  prepared.executable.reset();

  OwnedFd out = child.take_stdout();
  if (!out) {
    kill_agent_helper(child);
    return helper_run::Stopped{};
  }
  int flags = ::fcntl(out.get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    kill_agent_helper(child);
    return helper_run::Stopped{};
  }

  std::string buffer;
  bool overflowed = false;
  while (true) {
    int last = 1;
    if (out) {
      last = read_agent_helper_output(out.get(), buffer, cap, overflowed);
      if (last == 0) out.reset();
    }
    siginfo_t info{};
    int waited;
    do {
      waited = ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    if (waited != 0) {
      // ECHILD: someone else reaped it; its group can no longer be named safely.
      if (errno == ECHILD) return helper_run::Stopped{};
      kill_agent_helper(child);
      return helper_run::Stopped{};
    }
    if (info.si_pid != 0) {
      // Ended but not reaped: its group id is still ours to signal, so
      // whatever it left running dies before it can hold the pipe open.
      ::kill(-child.pid(), SIGKILL);
      const SteadyClock::time_point drain_end = SteadyClock::now() + kDrainLimit;
      while (out && SteadyClock::now() < drain_end) {
        int state = read_agent_helper_output(out.get(), buffer, cap, overflowed);
        if (state == 0) out.reset();
        if (state == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      helper_run::Exited exited;
      auto reaped = child.reap_child();
      if (reaped) {
        if (const auto* ended = std::get_if<platform::Ended>(&*reaped)) {
          exited.exited_normally = WIFEXITED(ended->wait_status);
          exited.exit_code = static_cast<uint8_t>((ended->wait_status >> 8) & 0xff);
        }
      }
      exited.stdout_bytes = std::move(buffer);
      exited.overflowed = overflowed;
      return exited;
    }
    if (SteadyClock::now() >= deadline) {
      kill_agent_helper(child);
      return helper_run::TimedOut{};
    }
    if (last != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

AgentHelperLookup LinuxUninstallPlatform::find_agent_helper() {
  return update::find_agent_helper(home_, *gate_, limits_);
}

AgentHelperRun LinuxUninstallPlatform::run_agent_helper_uninstall(const std::string& helper_path, UninstallMode mode) {
  return agent_helper_uninstall(helper_path, mode, home_, *gate_, limits_.uninstall_limit, limits_.uninstall_cap);
}

std::optional<std::string> LinuxUninstallPlatform::remove_login_item() {
  return platform::desktop::remove_login_item(config_home_, executable_);
}

std::optional<std::string> LinuxUninstallPlatform::spawn_uninstall_worker(std::function<void()> task) {
  auto worker = start_named_thread("corvanta-uninstall", std::move(task));
  if (!worker) return worker.error();
  // An uninstall step runs to its end whoever started it; the workflow
  // counts it as a job and exit waits for it there.
  worker->detach();
  return std::nullopt;
}

}  // namespace corvanta::update
