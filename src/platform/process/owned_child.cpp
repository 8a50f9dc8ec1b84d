#include "src/platform/process/owned_child.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace corvanta::platform {
namespace {

// A leftover reaper needs milliseconds; this only bounds a stuck one.
constexpr std::chrono::milliseconds kReaperGrace{1000};

}  // namespace

OwnedChild::OwnedChild(OwnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      lifeline_(std::move(other.lifeline_)) {}

OwnedChild& OwnedChild::operator=(OwnedChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    lifeline_ = std::move(other.lifeline_);
  }
  return *this;
}

OwnedChild::~OwnedChild() { release(); }

void OwnedChild::release() {
  if (unreaped()) kill_and_reap();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  lifeline_.reset();
}

bool OwnedChild::unreaped() const {
  if (reaped_ || pid_ <= 0) return false;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

IoResult<ReapResult> OwnedChild::reap_child() {
  if (reaped_) return io_fail(IoError::os(ECHILD));
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return io_last();
  if (info.si_pid == 0) return ReapResult{StillRunning{}};
  // Ended but unreaped: the pid, and so the group id, cannot be reused yet,
  // which makes it safe to kill whatever the child left in its group.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (true) {
    pid_t got = ::waitpid(pid_, &status, 0);
    if (got == pid_) break;
    if (got < 0 && errno == EINTR) continue;
    return io_last();
  }
  reaped_ = true;
  return ReapResult{Ended{status}};
}

void OwnedChild::kill_and_reap() {
  // Once reaped, the group id may belong to someone else: its members were
  // killed when the end was seen, so there is nothing left to signal.
  if (reaped_ || pid_ <= 0) return;
  if (lifeline_) {
    lifeline_.reset();
    wait_for_end(kReaperGrace);
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  wait_blocking();
}

void OwnedChild::wait_for_end(std::chrono::milliseconds limit) const {
  // The pid is ours until reaped, so its pidfd names this process.
  OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd) return;
  pollfd ended{pidfd.get(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return;
  }
}

std::optional<int> OwnedChild::wait_blocking() {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t got = -1;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (got != pid_) return std::nullopt;
  return status;
}

IoResult<OwnedChild> adopt_started_child(pid_t pid, OwnedFd in, OwnedFd out, OwnedFd err) {
  OwnedChild child(pid, std::move(in), std::move(out), std::move(err));
  child.reaped_ = false;
  return child;
}

int exit_code_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace corvanta::platform
