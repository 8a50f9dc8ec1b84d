#pragma once
// Fault switches for tests: a JSON script, given in CORVANTA_SIM_FAULTS (inline
// JSON or a file path) or with --sim-faults=<file>, that makes the stand-in
// daemon misbehave in chosen, documented ways (see sim/README.md).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "sim/desktop/desktop_script.hpp"

namespace corvanta::sim {

// What to do with the reply to one request.
struct ReplyFault {
  std::string method;                 // request method, or "*" for every request
  std::optional<std::uint64_t> nth;   // only the nth request of that method (1-based)
  std::string action;                 // delay, split, double, oversize, invalid_utf8, close_mid_line,
                                      // hang, exit, raw, error, ignore
  std::uint64_t delay_ms = 0;         // waited before the action, for every action
  std::uint64_t pieces = 2;           // split
  std::uint64_t gap_ms = 50;          // split
  std::uint64_t bytes = 262145;       // oversize: line length with its line feed
  int exit_code = 1;                  // exit
  std::string line;                   // raw: sent as is
  bool newline = true;                // raw: append a line feed
  std::string message = "simulated failure";  // error
  std::optional<std::int64_t> code;   // error
  std::string extra;                  // double: the second line (default: the reply again)
};

// How one command of the program behaves instead of (or before) its normal work.
struct CommandFault {
  std::optional<int> exit_code;            // exit at once with this status
  bool hang = false;                       // never finish
  std::uint64_t delay_ms = 0;              // wait before working
  std::uint64_t print_bytes = 0;           // write this many bytes of filler to standard output
  bool print_secrets = false;              // write lines that carry secrets to both streams
  std::optional<std::string> stdout_text;  // written to standard output instead of the normal output
  std::optional<std::string> stderr_text;  // written to standard error
  std::optional<std::uint64_t> exit_after_ms;  // mesh start: serve, then exit after this long
  std::optional<unsigned> socket_mode;     // mesh start: mode of control.sock
  std::optional<unsigned> dir_mode;        // mesh start: mode of the instance directory
  std::optional<int> backlog;              // mesh start: listen backlog
  bool accept = true;                      // mesh start: false leaves connections in the backlog
  std::uint64_t devices = 0;               // mesh start: that many more simulated members
  std::optional<std::string> pending_stage;   // create/join: leave the enrollment pending
  std::optional<std::string> pending_action;
};

// How a simulated device answers an invite.
struct InviteScript {
  bool device = true;                 // a device uses the link
  std::uint64_t scan_after_ms = 2000;
  std::uint64_t join_after_ms = 1500; // after the scan (and after approval)
  std::string device_name = "Studio Laptop";
  std::string end_reason;             // "expired" or "revoked": end instead of joining
  std::optional<std::uint64_t> expires_secs;  // override of the ttl in invite_ready
};

struct FaultScript {
  std::optional<std::uint32_t> protocol_version;
  std::string journal_dir;
  std::vector<ReplyFault> replies;
  std::map<std::string, CommandFault> commands;
  InviteScript invite;
  desktop::DesktopScript desktop;
  std::string desktop_host;  // members over the status's default desktop_host (JSON object text)
};

// Parses a script; unknown keys are refused so a mistyped switch never passes silently.
Expected<FaultScript, std::string> parse_fault_script(std::string_view json_text);

// Reads the script from `flag_path` when given, else from CORVANTA_SIM_FAULTS; empty when neither.
Expected<FaultScript, std::string> load_fault_script(const std::optional<std::string>& flag_path);

// Counts requests per method and picks the rule that applies to this one.
class ReplyFaults {
 public:
  explicit ReplyFaults(std::vector<ReplyFault> rules) : rules_(std::move(rules)) {}
  std::optional<ReplyFault> take(const std::string& method);

 private:
  std::mutex mutex_;
  std::vector<ReplyFault> rules_;
  std::map<std::string, std::uint64_t> counts_;
  std::uint64_t total_ = 0;
};

// The request journal: every received line appended to requests.log, and
// counters.json rewritten after each change.
class Journal {
 public:
  explicit Journal(std::string dir) : dir_(std::move(dir)) {}
  bool enabled() const { return !dir_.empty(); }
  void connection();
  void request(std::string_view line, bool hello);
  void command(std::string_view argv_line);
  // One line of desktop.log: an open request line or a record a viewer sent.
  void desktop(std::string_view line);

 private:
  void write_counters();
  std::mutex mutex_;
  std::string dir_;
  std::uint64_t connections_ = 0;
  std::uint64_t hellos_ = 0;
  std::uint64_t requests_ = 0;
};

}  // namespace corvanta::sim
