// corvanta-tun-helper: the root service that makes TUN devices for desktop
// users. It is started only by socket activation and takes no arguments.

#include <unistd.h>

#include <string>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/base/process_setup.hpp"
#include "src/helper/broker/serve_loop.hpp"
#include "src/helper/broker/socket_activation.hpp"
#include "src/helper/broker/system_platform.hpp"

namespace {

void say(const std::string& line) { corvanta::write_stderr(line + "\n"); }

// Session threads and lease watchers are detached and end with the process;
// leaving without static destructors keeps them off torn-down state.
[[noreturn]] void leave(int status) { ::_exit(status); }

}  // namespace

int main(int argc, char**) {
  using namespace corvanta::helper::broker;
  if (argc != 1) {
    say("corvanta-tun-helper accepts socket activation only");
    return 2;
  }
  corvanta::ignore_sigpipe();
  auto served = [&]() -> corvanta::IoResult<void> {
    int listener = TRY(activate_listener());
    ServeOptions options;
    options.platform = system_platform();
    return serve(listener, options);
  }();
  if (!served) {
    say("TUN helper failed: " + served.error().text());
    leave(1);
  }
  leave(0);
}
