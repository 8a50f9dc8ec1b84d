#include "src/platform/process/leftover_reaper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace corvanta::platform {
namespace {

struct LinuxDirent64 {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[];
};

[[noreturn]] void report_start_failure(int status_fd, int error) {
  (void)!::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

void close_fd_range(unsigned from, unsigned to) {
  if (from > to || ::close_range(from, to, 0) == 0) return;
  // Kernels without close_range: one by one, up to the descriptor limit.
  rlimit limit{};
  rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  for (unsigned fd = from; fd <= to && fd < last; ++fd) ::close(static_cast<int>(fd));
}

void close_all_but(int first, int second) {
  auto low = static_cast<unsigned>(first < second ? first : second);
  auto high = static_cast<unsigned>(first < second ? second : first);
  if (low > 0) close_fd_range(0, low - 1);
  close_fd_range(low + 1, high - 1);
  close_fd_range(high + 1, ~0U);
}

bool parse_proc_pid(const char* text, pid_t& pid) {
  if (*text == '\0') return false;
  long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9' || value > 100000000) return false;
    value = value * 10 + (*text - '0');
  }
  pid = static_cast<pid_t>(value);
  return true;
}

// The parent pid in /proc/<pid>/stat: the field after the state, which
// follows the last ')' (the command name may itself hold one).
bool proc_parent_of(int proc_fd, const char* pid_text, pid_t& parent) {
  char path[32];
  size_t at = 0;
  for (const char* c = pid_text; *c && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t got;
  do {
    got = ::read(fd, buffer, sizeof buffer - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  buffer[got] = '\0';
  char* close_paren = nullptr;
  for (char* c = buffer; *c; ++c)
    if (*c == ')') close_paren = c;
  if (!close_paren || close_paren[1] != ' ' || close_paren[2] == '\0' || close_paren[3] != ' ') return false;
  long value = 0;
  const char* digit = close_paren + 4;
  if (*digit < '0' || *digit > '9') return false;
  for (; *digit >= '0' && *digit <= '9'; ++digit) value = value * 10 + (*digit - '0');
  parent = static_cast<pid_t>(value);
  return true;
}

// SIGKILL to every child of this process, found through /proc; false when
// /proc cannot be read.
bool kill_own_children() {
  const pid_t self = ::getpid();
  int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return false;
  alignas(LinuxDirent64) char entries[4096];
  while (true) {
    long got = ::syscall(SYS_getdents64, proc_fd, entries, sizeof entries);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + offset);
      offset += entry->length;
      pid_t pid = 0, parent = 0;
      if (parse_proc_pid(entry->name, pid) && proc_parent_of(proc_fd, entry->name, parent) && parent == self)
        ::kill(pid, SIGKILL);
    }
  }
  ::close(proc_fd);
  return true;
}

// Waits for the next child to change state, or `timeout_ms`.
void wait_for_children(int signal_fd, int timeout_ms) {
  pollfd watched{signal_fd, POLLIN, 0};
  if (::poll(&watched, 1, timeout_ms) > 0) {
    signalfd_siginfo info;
    while (::read(signal_fd, &info, sizeof info) > 0) {
    }
  }
}

// Reaps every ended child, noting the program's status when it is among them.
// False once there are no children at all.
bool reap_ended(pid_t program, int& program_status, bool& program_ended) {
  while (true) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (pid == program) {
        program_status = status;
        program_ended = true;
      }
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return !(pid < 0 && errno == ECHILD);
  }
}

// Everything below: killed and reaped. Orphans of the killed ones become
// children here in turn, so the scan repeats until no child is left.
void end_everything(int signal_fd, pid_t program, int& program_status, bool& program_ended) {
  if (!program_ended) ::kill(program, SIGKILL);
  while (true) {
    bool scanned = kill_own_children();
    if (!reap_ended(program, program_status, program_ended)) return;
    // Without /proc only the program itself could be named: it was, and
    // the application's own kill of this group is what remains.
    if (!scanned && program_ended) return;
    // A child the scan missed (reparented while it ran) is found next round.
    wait_for_children(signal_fd, 10);
  }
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
  close_all_but(lifeline_fd, signal_fd);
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
      if (!reap_ended(program, program_status, program_ended)) break;
    }
  }
  end_everything(signal_fd, program, program_status, program_ended);
  // A wait status of SIGKILL alone reads as "killed by SIGKILL".
  exit_as_program(program_ended ? program_status : SIGKILL);
}

}  // namespace corvanta::platform
