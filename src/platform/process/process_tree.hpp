#pragma once
// Descriptors and children of the current process, for code that runs
// between fork and exec or in a process that reaps what others left: only
// async-signal-safe calls, no allocation.

#include <sys/types.h>

#include <cstddef>

namespace corvanta::platform {

// Closes every descriptor except the `count` ones in `kept` (ascending,
// without repeats).
void close_descriptors_except(const int* kept, size_t count);

// SIGKILL to every child of this process, found through /proc; false when
// /proc cannot be read.
bool kill_own_children();

// Reaps every ended child, noting `program`'s status when it is among them.
// False once there are no children at all.
bool reap_ended_children(pid_t program, int& program_status, bool& program_ended);

// Kills `program` unless it ended, then everything below this process, and
// reaps them. Orphans of the killed ones become children here in turn when
// this process is a child subreaper, so the scan repeats until no child is
// left. `child_signal_fd`: a signalfd for SIGCHLD, to wait between rounds.
void end_every_child(int child_signal_fd, pid_t program, int& program_status, bool& program_ended);

}  // namespace corvanta::platform
