#pragma once
// Children a process holds from the program image it replaced. Exec keeps a
// process's children, and the new image knows nothing of them: after a
// relaunch, each that ends would stay a zombie for the life of the process.

#include <sys/types.h>

#include <vector>

namespace corvanta::platform {

// This process's children now, found through /proc.
std::vector<pid_t> own_children();

// Has the default GLib main context reap every child this process has now
// once it ends (already ended ones at its first iteration). Call first thing
// in main, before the process starts children of its own: those are waited
// for by whoever started them.
void reap_inherited_children();

}  // namespace corvanta::platform
