#pragma once
// One short run of the daemon program (capabilities, enrollment, TUN
// parameters): what it is asked to do, how it ended, and its handle.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/secure_wipe.hpp"

namespace corvanta {

enum class StdinPayloadKind : uint8_t { None, RendezvousPassword, InviteLink };

// A secret handed to the program on its standard input; wiped when released.
struct StdinPayload {
  StdinPayloadKind kind = StdinPayloadKind::None;
  std::string bytes;

  StdinPayload() = default;
  StdinPayload(StdinPayloadKind kind, std::string bytes) : kind(kind), bytes(std::move(bytes)) {}
  StdinPayload(const StdinPayload& other) : kind(other.kind), bytes(other.bytes) {}
  StdinPayload& operator=(const StdinPayload& other) {
    if (this != &other) {
      secure_wipe(bytes);
      kind = other.kind;
      bytes = other.bytes;
    }
    return *this;
  }
  ~StdinPayload() { secure_wipe(bytes); }
};

// The part of a planned run that the runner acts on.
struct CliRunPlan {
  StdinPayload payload;
  std::vector<std::string> args;  // the program itself is never named here
  std::optional<uint32_t> record_version;  // must be listed by the program when set
  uint64_t output_limit = 0;      // bytes kept per stream
  uint64_t timeout_seconds = 0;
  uint32_t timeout_nanos = 0;
};

struct CliCompleted {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  int32_t exit_code = 0;  // -1 when a signal ended the program
  friend bool operator==(const CliCompleted&, const CliCompleted&) = default;
};

enum class CliFailureKind : uint8_t { Cancelled = 0, TimedOut = 1, Io = 3 };

using CliOutcome = std::variant<CliCompleted, CliFailureKind>;

// Why a run was not started, or could not be supervised once started.
enum class CliRefusal : uint8_t {
  Quitting,          // the quit gate closed: nothing was started
  NotStarted,        // the program could not be verified or spawned
  Invalid,           // the plan is outside its limits
  Capabilities,      // the program does not support what the plan needs
  SupervisorFailed,  // started, but its supervisor thread could not run
};

// The refusal's code byte in the daemon program's contract errors.
constexpr uint8_t cli_refusal_code(CliRefusal refusal) {
  switch (refusal) {
    case CliRefusal::Quitting: return 2;
    case CliRefusal::NotStarted: return 3;
    case CliRefusal::Invalid: return 4;
    case CliRefusal::Capabilities: return 5;
    case CliRefusal::SupervisorFailed: return 3;
  }
  return 3;
}

// The handle of one run. Releasing the last handle cancels the run, which
// ends its process group within one supervisor pass.
class CliChild {
 public:
  virtual ~CliChild() = default;
  virtual void cancel_cli_run() = 0;
  // The outcome once published (it stays readable), or none within the time.
  virtual std::optional<CliOutcome> cli_wait_timeout(uint64_t seconds, uint32_t nanos) = 0;
};

// What the daemon program says it supports (`mesh capabilities -o json`).
struct CliCapabilities {
  uint32_t contract_version = 0;
  uint32_t recovery_result_version = 0;
  bool guarded_recovery = false;
  bool password_stdin = false;
  bool invite_stdin = false;
  std::vector<uint32_t> record_versions;
  friend bool operator==(const CliCapabilities&, const CliCapabilities&) = default;
};

}  // namespace corvanta
