#pragma once
// The one way this application starts programs: a fully built command line,
// the environment it inherits with a few variables replaced (or only the
// variables it names), the standard streams it asks for, a process group of
// its own, and descriptors handed down under their own numbers.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/io_error.hpp"
#include "src/platform/process/owned_child.hpp"

namespace corvanta::platform {

// Inherit: the child shares this process's own stream.
enum class Stdio { Null, Pipe, Inherit };

struct Command {
  std::string program;               // executed as given (e.g. "/proc/self/fd/7")
  std::vector<std::string> args;     // without argv[0]; argv[0] is `program`
  std::vector<std::pair<std::string, std::string>> set_env;  // replaces or adds
  std::vector<std::string> unset_env;  // names left out of the inherited environment
  // The child's environment is exactly `set_env`: nothing is inherited.
  bool exact_env = false;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Descriptors whose close-on-exec flag the child clears so the program
  // inherits them under the same number.
  std::vector<int> inherit_fds;
  // The program runs below a small process of ours (the child returned) that
  // leads the group and, once the program exits, ends and reaps whatever it
  // left running, also outside its group and session, then exits as the
  // program did. For programs that must leave nothing behind.
  bool reap_leftovers = false;
};

// Starts the command in a new process group led by the child. Pipe ends held
// by the parent are close-on-exec. Fails with the exec's error when the
// program could not be executed.
IoResult<OwnedChild> spawn(const Command& command);

}  // namespace corvanta::platform
