#include "src/platform/process/process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

void close_fd_range(unsigned from, unsigned to) {
  if (from > to || ::close_range(from, to, 0) == 0) return;
  // Kernels without close_range: one by one, up to the descriptor limit.
  rlimit limit{};
  rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  for (unsigned fd = from; fd <= to && fd < last; ++fd) ::close(static_cast<int>(fd));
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

// Waits for the next child to change state, or `timeout_ms`.
void wait_for_children(int signal_fd, int timeout_ms) {
  pollfd watched{signal_fd, POLLIN, 0};
  if (::poll(&watched, 1, timeout_ms) > 0) {
    signalfd_siginfo info;
    while (::read(signal_fd, &info, sizeof info) > 0) {
    }
  }
}

}  // namespace

void close_descriptors_except(const int* kept, size_t count) {
  unsigned from = 0;
  for (size_t i = 0; i < count; ++i) {
    if (kept[i] < 0) continue;
    const auto fd = static_cast<unsigned>(kept[i]);
    if (fd > from) close_fd_range(from, fd - 1);
    from = fd + 1;
  }
  close_fd_range(from, ~0U);
}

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

bool reap_ended_children(pid_t program, int& program_status, bool& program_ended) {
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

void end_every_child(int child_signal_fd, pid_t program, int& program_status, bool& program_ended) {
  if (!program_ended) ::kill(program, SIGKILL);
  while (true) {
    bool scanned = kill_own_children();
    if (!reap_ended_children(program, program_status, program_ended)) return;
    // Without /proc only the program itself could be named: it was, and
    // the application's own kill of this group is what remains.
    if (!scanned && program_ended) return;
    // A child the scan missed (reparented while it ran) is found next round.
    wait_for_children(child_signal_fd, 10);
  }
}

}  // namespace corvanta::platform
