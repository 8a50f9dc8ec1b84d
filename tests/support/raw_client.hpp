#pragma once
// A tiny control-socket client and process runner for the simulator's tests,
// written here on purpose: it checks the simulator without the application's
// protocol code.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim_test {

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connect(const std::string& path);
  bool send(const std::string& bytes);
  bool send_line(const std::string& line) { return send(line + "\n"); }
  // The default waits are for what must come: generous for a loaded machine.
  // The next line without its line feed; nothing on close, time-out or `max_bytes` exceeded.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                       std::size_t max_bytes = 1 << 21);
  // Exactly `count` bytes; nothing on close or time-out (what arrived stays pending).
  std::optional<std::string> read_bytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True when the peer closed without sending anything more within the time.
  bool closed(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void close();
  // Bytes already received but not yet returned as a line.
  const std::string& pending() const { return pending_; }

 private:
  // One receive into `pending_`, waiting until the deadline; false on close or time-out.
  bool receive_until(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the simulator with HOME=home and extra environment, feeding `input` on standard input.
RunResult run_sim(const std::string& home, const std::vector<std::string>& args, const std::string& input = "",
                  const std::map<std::string, std::string>& env = {});

// A running `mesh start`; its output goes to files in the home directory.
class SimDaemon {
 public:
  SimDaemon(const std::string& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, int extra_fd = -1, const std::string& input = "");
  ~SimDaemon();
  pid_t pid() const { return pid_; }
  // Waits until the socket answers a connect.
  bool wait_ready(const std::string& socket_path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the exit; the status, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::optional<int> status_;
};

std::string make_temp_home();
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);

}  // namespace sim_test
