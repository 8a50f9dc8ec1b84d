#include "src/platform/process/leftover_reaper.hpp"

#include "src/platform/process/process_tree.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvanta::platform {
namespace {

[[noreturn]] void report_start_failure(int status_fd, int error) {
  (void)!::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exit_as_program(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // Ended by the same signal, without a core dump of this process.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace

void run_leftover_reaper(int lifeline_fd, int status_fd, ExecProgram exec_program, const void* context) {
  // The application's handlers have nothing to do here.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &fallback, nullptr);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  if (::sigprocmask(SIG_SETMASK, &child_ended, nullptr) != 0) report_start_failure(status_fd, errno);
  int signal_fd = ::signalfd(-1, &child_ended, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd < 0) report_start_failure(status_fd, errno);
  if (::setpgid(0, 0) != 0) report_start_failure(status_fd, errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_start_failure(status_fd, errno);
  ::prctl(PR_SET_NAME, "helper-reaper", 0, 0, 0);

  // _Fork: no fork handlers, which may not run in a child of a threaded process.
  pid_t program = ::_Fork();
  if (program < 0) report_start_failure(status_fd, errno);
  if (program == 0) exec_program(context);  // does not return

  // Only the lifeline and the child signal stay open here; above all the
  // program's output pipe and the status pipe, so their readers see them end.
  const int kept[2] = {lifeline_fd < signal_fd ? lifeline_fd : signal_fd,
                       lifeline_fd < signal_fd ? signal_fd : lifeline_fd};
  close_descriptors_except(kept, 2);
  int program_status = 0;
  bool program_ended = false;
  while (!program_ended) {
    pollfd watched[2] = {{lifeline_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && watched[0].revents != 0) break;
    if (ready > 0 && watched[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(signal_fd, &info, sizeof info) > 0) {
      }
      if (!reap_ended_children(program, program_status, program_ended)) break;
    }
  }
  end_every_child(signal_fd, program, program_status, program_ended);
  // A wait status of SIGKILL alone reads as "killed by SIGKILL".
  exit_as_program(program_ended ? program_status : SIGKILL);
}

}  // namespace corvanta::platform
