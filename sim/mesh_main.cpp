// corvanta-sim: a stand-in for the mesh daemon program, for tests and demos.

#include <string>
#include <vector>

#include "core/base/process_setup.hpp"
#include "sim/mesh/commands.hpp"

int main(int argc, char** argv) {
  corvanta::ignore_sigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvanta::sim::run_command(std::move(args));
}
