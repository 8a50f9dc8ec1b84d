#pragma once
// The small parent a program runs below when nothing it starts may outlive
// it. Forked from the application and never executing anything itself, it
// becomes a child subreaper, so every process the program leaves behind,
// also one that left its group and session, becomes its child once orphaned;
// when the program exits, it kills and reaps those, then exits as the
// program did. Closing the lifeline (or the application ending) makes it end
// the program and everything below it at once.
//
// Runs between fork and exec of a multi-threaded process: async-signal-safe
// calls only, no allocation.

namespace corvanta::platform {

// Execs the program in the grandchild; reports a failure to start through
// the spawn's status pipe and exits, like any failed exec.
using ExecProgram = void (*)(const void* context);

// `lifeline_fd`: read end of a pipe whose write end only the application
// holds. `status_fd`: the spawn's status pipe, closed here once the program
// is forked. Never returns.
[[noreturn]] void run_leftover_reaper(int lifeline_fd, int status_fd, ExecProgram exec_program, const void* context);

}  // namespace corvanta::platform
