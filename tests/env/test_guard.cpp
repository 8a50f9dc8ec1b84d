// corvanta-test-guard CMD [ARG...]: runs one test so that nothing it starts
// outlives it. As a child subreaper it becomes the parent of every process
// the test orphans, also of one that left its group and session (a daemon
// started through the application); when CMD ends, those are killed and
// reaped, named on stderr, and the guard exits as CMD did. Killed itself on
// a timeout, it takes them along: they are still below it, where ctest's
// kill of the test's process tree finds them.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "src/platform/process/process_tree.hpp"

namespace {

// The name of each child, read before it is killed.
std::string children_of_self() {
  std::string names;
  std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::string pid;
  while (children >> pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    names += " " + pid + " (" + name + ")";
  }
  return names;
}

[[noreturn]] void exit_as(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal_number);
  std::exit(128 + signal_number);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corvanta-test-guard CMD [ARG...]\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::perror("corvanta-test-guard: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  // Children end up here; the signals meant for the test are handed on.
  sigset_t watched;
  sigemptyset(&watched);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&watched, s);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  const int signal_fd = ::signalfd(-1, &watched, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("corvanta-test-guard: signalfd");
    return 1;
  }
  // Scripts the test runs through see that they are guarded already.
  ::setenv("CORVANTA_TEST_GUARDED", "1", 1);

  const pid_t test = ::fork();
  if (test < 0) {
    std::perror("corvanta-test-guard: fork");
    return 1;
  }
  if (test == 0) {
    ::sigprocmask(SIG_UNBLOCK, &watched, nullptr);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "corvanta-test-guard: cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }

  int status = 0;
  bool ended = false;
  while (!ended) {
    signalfd_siginfo info;
    const ssize_t got = ::read(signal_fd, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) break;
    if (info.ssi_signo != SIGCHLD) ::kill(test, static_cast<int>(info.ssi_signo));
    // Orphans the test left are reaped as they end, so none lingers as a zombie.
    corvanta::platform::reap_ended_children(test, status, ended);
  }
  const std::string left = children_of_self();
  if (!left.empty()) std::fprintf(stderr, "corvanta-test-guard: ended what the test left running:%s\n", left.c_str());
  ::fcntl(signal_fd, F_SETFL, O_NONBLOCK);
  corvanta::platform::end_every_child(signal_fd, test, status, ended);
  exit_as(ended ? status : SIGKILL);
}
