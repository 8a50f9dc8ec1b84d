#pragma once
// A started child process that its owner must end and reap. Every child leads
// its own process group, so ending it means ending the whole group.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <variant>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::platform {

struct StillRunning {};
struct Ended {
  int wait_status = 0;  // as from waitpid: WIFEXITED / WEXITSTATUS apply
};
using ReapResult = std::variant<StillRunning, Ended>;

// Signalling the child and its group by pid is safe only because the pid
// cannot be reused before this owner reaps it. That holds only while nothing
// else in the process reaps children: no wait() or waitpid(-1, ...), and
// SIGCHLD never set to SIG_IGN or SA_NOCLDWAIT.
class OwnedChild {
 public:
  OwnedChild() = default;
  OwnedChild(pid_t pid, OwnedFd in, OwnedFd out, OwnedFd err)
      : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  OwnedChild(OwnedChild&& other) noexcept;
  OwnedChild& operator=(OwnedChild&& other) noexcept;
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  // Kills and reaps the process if it was not reaped yet, then closes the pipes.
  ~OwnedChild();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  // Closing it tells a leftover reaper (see `Command::reap_leftovers`) to end
  // the program and everything it started; the child keeps it until then.
  void set_lifeline(OwnedFd lifeline) { lifeline_ = std::move(lifeline); }

  OwnedFd take_stdin() { return std::move(stdin_); }
  OwnedFd take_stdout() { return std::move(stdout_); }
  OwnedFd take_stderr() { return std::move(stderr_); }
  bool has_stdin() const { return stdin_.valid(); }

  // Without blocking: still running, or ended (then its group has been killed
  // and it has been reaped).
  IoResult<ReapResult> reap_child();
  // SIGKILL to the group, then to the process unless reaped; waits for it.
  // A leftover reaper is first asked, through its lifeline, to end what is
  // below it (a SIGKILL would orphan that); the kill follows if it has not
  // ended within a second. Every error is ignored.
  void kill_and_reap();
  // Whether the process exists and was not reaped (a non-reaping waitid).
  bool unreaped() const;
  // Blocking wait for an already-signalled process; errors are ignored.
  // The wait status, when this call reaped it.
  std::optional<int> wait_blocking();

 private:
  void release();
  // Returns when the process has ended (not reaped) or `limit` has passed.
  void wait_for_end(std::chrono::milliseconds limit) const;

  pid_t pid_ = -1;
  bool reaped_ = true;
  OwnedFd stdin_, stdout_, stderr_;
  OwnedFd lifeline_;

  friend IoResult<OwnedChild> adopt_started_child(pid_t pid, OwnedFd in, OwnedFd out, OwnedFd err);
};

// Wraps a freshly started process as unreaped.
IoResult<OwnedChild> adopt_started_child(pid_t pid, OwnedFd in, OwnedFd out, OwnedFd err);

// Exit code of a wait status: the exit status, or -1 when a signal ended it.
int exit_code_of(int wait_status);

}  // namespace corvanta::platform
