#pragma once
// The command lines of the stand-in daemon program (see sim/README.md).

#include <string>
#include <vector>

namespace corvanta::sim {

// Runs one command line (without the program name) and returns the exit status.
// `mesh start` serves until it stops and does not return normally.
int run_command(std::vector<std::string> args);

}  // namespace corvanta::sim
