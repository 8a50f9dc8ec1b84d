/*
 * Sets SIGPIPE to ignored for the whole process, all threads included.
 */
#include "core/base/process_setup.hpp"

#include <csignal>

namespace corvanta {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace corvanta
