#include "src/platform/process/spawn.hpp"

#include "src/platform/process/leftover_reaper.hpp"
#include "src/platform/process/process_tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace corvanta::platform {

namespace {

struct PipePair {
  OwnedFd read_end, write_end;
};

IoResult<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return io_last();
  return PipePair{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

std::vector<std::string> build_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** entry = command.exact_env ? nullptr : environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    auto named = [&item](std::string_view name) {
      return item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=';
    };
    bool replaced = false;
    for (const auto& [name, value] : command.set_env) replaced = replaced || named(name);
    for (const auto& name : command.unset_env) replaced = replaced || named(name);
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [name, value] : command.set_env) env.push_back(name + "=" + value);
  return env;
}

// What the child needs to exec the program, prepared before the fork.
struct ChildStart {
  const Command* command;
  char* const* argv;
  char* const* envp;
  int null_fd, in_fd, out_fd, err_fd, status_fd;
  bool own_group;  // false below a leftover reaper: the reaper leads the group
  // What stays open up to the exec, ascending: the standard streams, the
  // status pipe and the descriptors the command hands down.
  const int* kept;
  size_t kept_count;
};

// Between fork and exec only async-signal-safe calls are made. A failure is
// reported to the parent as an errno through the status pipe.
[[noreturn]] void exec_child(const ChildStart& start) {
  int status_fd = start.status_fd;
  auto die = [status_fd]() {
    int error = errno;
    (void)!::write(status_fd, &error, sizeof error);
    ::_exit(127);
  };
  // The parent may have SIGPIPE ignored; a program expects default dispositions.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (start.own_group && ::setpgid(0, 0) != 0) die();
  int targets[3] = {start.in_fd >= 0 ? start.in_fd : start.null_fd, start.out_fd >= 0 ? start.out_fd : start.null_fd,
                    start.err_fd >= 0 ? start.err_fd : start.null_fd};
  for (int stream = 0; stream < 3; ++stream) {
    if (targets[stream] == stream) {
      if (::fcntl(stream, F_SETFD, 0) != 0) die();
    } else if (::dup2(targets[stream], stream) < 0) {
      die();
    }
  }
  // Nothing else this process holds reaches the program, whether or not it
  // was opened close-on-exec: descriptors the application inherited itself
  // (a caller's pipe, a build's job server) would stay open in a daemon
  // that outlives it.
  close_descriptors_except(start.kept, start.kept_count);
  for (int fd : start.command->inherit_fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) die();
  }
  ::execve(start.argv[0], start.argv, start.envp);
  die();
  ::_exit(127);
}

void exec_below_reaper(const void* context) { exec_child(*static_cast<const ChildStart*>(context)); }

}  // namespace

IoResult<OwnedChild> spawn(const Command& command) {
  std::vector<std::string> env = build_environment(command);
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::string program = command.program;
  std::vector<std::string> arg_copies = command.args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  OwnedFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return io_last();
  PipePair in, out, err;
  if (command.stdin_mode == Stdio::Pipe) in = TRY(make_pipe());
  if (command.stdout_mode == Stdio::Pipe) out = TRY(make_pipe());
  if (command.stderr_mode == Stdio::Pipe) err = TRY(make_pipe());
  PipePair status = TRY(make_pipe());
  PipePair lifeline;
  if (command.reap_leftovers) lifeline = TRY(make_pipe());
  auto stream_fd = [](Stdio mode, int stream, const OwnedFd& pipe_end) {
    return mode == Stdio::Inherit ? stream : pipe_end.get();
  };
  std::vector<int> kept{0, 1, 2, status.write_end.get()};
  kept.insert(kept.end(), command.inherit_fds.begin(), command.inherit_fds.end());
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  ChildStart start{&command,
                   argv.data(),
                   envp.data(),
                   null_fd.get(),
                   stream_fd(command.stdin_mode, 0, in.read_end),
                   stream_fd(command.stdout_mode, 1, out.write_end),
                   stream_fd(command.stderr_mode, 2, err.write_end),
                   status.write_end.get(),
                   !command.reap_leftovers,
                   kept.data(),
                   kept.size()};

  pid_t pid = ::fork();
  if (pid < 0) return io_last();
  if (pid == 0) {
    status.read_end.release();
    if (command.reap_leftovers)
      run_leftover_reaper(lifeline.read_end.get(), status.write_end.get(), &exec_below_reaper, &start);
    exec_child(start);
  }
  // Leading its own group from the parent side too, so a kill of the group
  // sent before the child ran its setpgid already reaches it.
  ::setpgid(pid, pid);
  status.write_end.reset();
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  lifeline.read_end.reset();
  OwnedChild child = TRY(adopt_started_child(pid, std::move(in.write_end), std::move(out.read_end),
                                             std::move(err.read_end)));
  if (command.reap_leftovers) child.set_lifeline(std::move(lifeline.write_end));
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(status.read_end.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    child.wait_blocking();
    return io_fail(IoError::os(child_errno));
  }
  return child;
}

}  // namespace corvanta::platform
