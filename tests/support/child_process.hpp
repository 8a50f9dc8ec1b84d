#pragma once
// Processes and private D-Bus buses that a test starts and that end with it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (looked up in PATH) with the test's environment plus `env`.
  // With `capture_fd` >= 0 the child's descriptor of that number is a pipe
  // whose first line `read_line` returns.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {}, int capture_fd = -1,
               const std::string& stdin_text = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The first line the child wrote on the captured descriptor ("" on time-out or end).
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // SIGTERM, then SIGKILL after a grace period; returns the wait status.
  int stop();
  // The wait status once the child has ended on its own, else none.
  std::optional<int> try_wait();

 private:
  pid_t pid_ = -1;
  int capture_ = -1;
};

// A private bus for one test; its address is exported as
// DBUS_SESSION_BUS_ADDRESS (or DBUS_SYSTEM_BUS_ADDRESS) for the rest of the
// test process. A stand-in that broadcasts signals (logind's sleep) belongs on
// one of these: on the test run's shared buses every other test's application
// would hear it.
class PrivateBus {
 public:
  enum class Kind { Session, System };
  explicit PrivateBus(Kind kind);
  const std::string& address() const { return address_; }
  // Waits until `name` has an owner on this bus.
  bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

 private:
  ChildProcess daemon_;
  std::string address_;
};

class PrivateSessionBus : public PrivateBus {
 public:
  PrivateSessionBus() : PrivateBus(Kind::Session) {}
};

class PrivateSystemBus : public PrivateBus {
 public:
  PrivateSystemBus() : PrivateBus(Kind::System) {}
};

// Starts python3-dbusmock with a template of tests/dbus on the given bus.
ChildProcess start_dbusmock_template(const std::string& template_file, bool system_bus = false);

// The absolute path of a file below tests/.
std::string tests_path(const std::string& relative);

}  // namespace corvanta::testing
