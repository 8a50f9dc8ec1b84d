/*
 * Talks to a Unix stream socket and runs the simulator program as a child process, using plain
 * POSIX calls. Both readers of the client take from one buffer of received bytes, so lines and
 * counted bytes can be mixed on a connection. Single runs and the daemon share one fork-and-exec
 * helper whose standard streams are files in the home directory; a run waits for the end, while a
 * daemon goes on until it exits or its owner is destroyed. The daemon's stored status marks a
 * child already reaped, and the destructor and wait_exit look at it first.
 */
#include "tests/support/raw_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sim_test {

RawClient::~RawClient() { close(); }

bool RawClient::connect(const std::string& path) {
  close();
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  return true;
}

bool RawClient::send(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A short write is continued from `at`. MSG_NOSIGNAL turns a peer that went away into a false
    // result instead of a SIGPIPE that would end the test.
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> RawClient::read_line(std::chrono::milliseconds timeout, std::size_t max_bytes) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Buffered data is searched before any wait: after "a\nb\nc" arrives, two calls return "a" and
    // "b" at once, and the third waits with "c" still pending.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (pending_.size() > max_bytes || !receive_until(deadline)) return std::nullopt;
  }
}

std::optional<std::string> RawClient::read_bytes(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pending_.size() < count) {
    if (!receive_until(deadline)) return std::nullopt;
  }
  std::string bytes = pending_.substr(0, count);
  pending_.erase(0, count);
  return bytes;
}

bool RawClient::receive_until(std::chrono::steady_clock::time_point deadline) {
  // The cast rounds down, so less than a whole millisecond left counts as expired.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool RawClient::closed(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // Zero means the peer ended the stream. Peeking leaves a byte that came instead for the next
  // read.
  return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes must not be read as the start of the next connection's data.
  pending_.clear();
}

namespace {

std::string program() {
  const char* p = std::getenv("CORVANTA_SIM_PROGRAM");
  return p != nullptr ? p : "corvanta-sim";
}

pid_t spawn(const std::string& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int stdin_fd, int out_fd, int err_fd, int extra_fd) {
  std::vector<std::string> argv_text = {program()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(stdin_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // Clearing close-on-exec lets the program inherit this descriptor under its present number.
  if (extra_fd >= 0) ::fcntl(extra_fd, F_SETFD, 0);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("CORVANTA_SIM_FAULTS");
  // Applied after the unsetenv, so only a fault setting passed in `env` reaches the program.
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  // These pointers refer into `argv_text`, which must stay unchanged until execv. If execv fails,
  // the child ends with 127.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Exit code 3 stays 3; death by SIGKILL (9) gives 137.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult run_sim(const std::string& home, const std::vector<std::string>& args, const std::string& input,
                  const std::map<std::string, std::string>& env) {
  std::string out = home + "/.run.out", err = home + "/.run.err", in = home + "/.run.in";
  { std::ofstream(in, std::ios::binary) << input; }
  // The temporary stream above is already destroyed, so the whole input is on disk before the
  // child reads it.
  int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = spawn(home, args, env, in_fd, out_fd, err_fd, -1);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  RunResult r{decode_status(raw), read_file(out), read_file(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  std::remove(in.c_str());
  return r;
}

SimDaemon::SimDaemon(const std::string& home, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int extra_fd, const std::string& input) {
  out_path_ = home + "/.daemon.out";
  std::string in = home + "/.daemon.in";
  { std::ofstream(in, std::ios::binary) << input; }
  int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  // Appending keeps the output of an earlier daemon in the same home.
  int out_fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawn(home, args, env, in_fd, out_fd, out_fd, extra_fd);
  ::close(in_fd);
  ::close(out_fd);
}

SimDaemon::~SimDaemon() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw;
    ::waitpid(pid_, &raw, 0);
  }
}

bool SimDaemon::wait_ready(const std::string& socket_path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    RawClient probe;
    if (probe.connect(socket_path)) return true;
    int raw;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // This wait reaps the child, so the status is kept for wait_exit, which could not collect it
      // again.
      status_ = decode_status(raw);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> SimDaemon::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = decode_status(raw);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string SimDaemon::output() const { return read_file(out_path_); }

std::string make_temp_home() {
  // mkdtemp overwrites the X's in place, hence a mutable string; failure gives an empty path.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-sim-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  return made == nullptr ? std::string() : std::string(made);
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace sim_test
