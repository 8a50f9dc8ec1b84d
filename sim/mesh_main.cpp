// corvanta-sim: a stand-in for the mesh daemon program, for tests and demos.

#include <string>
#include <vector>

#include "core/base/process_setup.hpp"
#include "sim/mesh/commands.hpp"

// GLib keeps tables for the process's life and libx265 loses a few buffers when
// an encoder closes; under the leak checker they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libx265.so\n"; }

int main(int argc, char** argv) {
  corvanta::ignore_sigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvanta::sim::run_command(std::move(args));
}
