/*
 * Starts helper programs in process groups of their own, optionally with a captured descriptor and
 * text on standard input, and ends them with signals to the whole group. pid_ and capture_ are -1
 * when there is nothing to reap or close; stopping, reaping and moving reset them, so each is
 * released by one owner. A private bus is a dbus-daemon run this way, whose address is read from
 * the captured descriptor and then exported.
 */
#include "tests/support/child_process.hpp"

#include "tests/support/bus_connection.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

#ifndef CORVANTA_TESTS_DIR
#error "CORVANTA_TESTS_DIR must name the tests directory"
#endif

namespace corvanta::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env, int capture_fd,
                           const std::string& stdin_text) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Inherited entries that `env` also names are left out, so the child sees one value: with
    // FOO=2 in `env`, an inherited FOO=1 is dropped.
    if (!env.count(name)) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);

  // These pointer arrays refer to the strings in argv and environment, which must not change until
  // the spawn has returned.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int capture[2] = {-1, -1};
  int input[2] = {-1, -1};
  if (capture_fd >= 0) {
    if (pipe2(capture, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The pipe ends are close-on-exec, but the copy made by dup2 is not, so the child keeps the
    // write end under the number it expects.
    posix_spawn_file_actions_adddup2(&actions, capture[1], capture_fd);
  }
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid; stop relies on this when it signals
  // -pid to reach the child's descendants too.
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  if (!stdin_text.empty()) (void)!write(input[1], stdin_text.data(), stdin_text.size());
  // Closing the write end gives the child an end of input after the text, or at once when there is
  // none.
  close(input[1]);
  if (capture_fd >= 0) {
    // While the parent held this end open, read_line could not see the end of file when the child
    // exits.
    close(capture[1]);
    capture_ = capture[0];
  }
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), capture_(std::exchange(other.capture_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first; overwriting pid_ would leave it running with nobody to
    // reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    capture_ = std::exchange(other.capture_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (capture_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{capture_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
    if (read(capture_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  // A line cut short by the time-out or the end of file is returned as far as it came.
  return line;
}

std::optional<int> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  // Once reaped, the pid may be reused by another process, so it is forgotten here and stop will
  // not signal it.
  pid_ = -1;
  if (capture_ >= 0) close(std::exchange(capture_, -1));
  return status;
}

int ChildProcess::stop() {
  if (capture_ >= 0) close(std::exchange(capture_, -1));
  if (pid_ <= 0) return 0;
  pid_t pid = std::exchange(pid_, -1);
  kill(-pid, SIGTERM);
  int status = 0;
  // 100 looks, 20 ms apart, give the group about two seconds to end before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// A session-type daemon serves as either kind: clients only need its address.
PrivateBus::PrivateBus(Kind kind)
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=/tmp", "--print-address=3"},
              {}, 3) {
  // Descriptor 3 appears twice above, as the daemon's --print-address target and as the captured
  // one; the two must agree or no address arrives.
  address_ = daemon_.read_line();
  if (address_.empty()) throw std::runtime_error("the private bus did not start");
  setenv(kind == Kind::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

bool PrivateBus::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) const {
  BusConnection bus(address_);
  return bus.wait_for_name(name, timeout);
}

ChildProcess start_dbusmock_template(const std::string& template_file, bool system_bus) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", tests_path("dbus/" + template_file)};
  // Position 3 is just behind the module name, giving "python3 -m dbusmock --system --template
  // ...", so that dbusmock and not Python gets the option.
  if (system_bus) argv.insert(argv.begin() + 3, "--system");
  return ChildProcess(argv);
}

std::string tests_path(const std::string& relative) { return std::string(CORVANTA_TESTS_DIR) + "/" + relative; }

}  // namespace corvanta::testing
