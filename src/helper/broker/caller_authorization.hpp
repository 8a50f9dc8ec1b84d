#pragma once
// Whether a caller may have a TUN interface: its process must sit in a local,
// active login session of its own user (logind), and polkit must authorize
// "com.corvanta.tun.open" for exactly that process. Each lookup uses its own
// system-bus connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/helper/native/native_result.hpp"
#include "src/helper/identity/process_identity.hpp"

namespace corvanta::helper::broker {

using native::HelperError;
using native::HelperErrorKind;
using native::NativeResult;

using identity::ProcessSubject;
using identity::SessionInfo;

struct AuthorizedOpen {
  ProcessSubject owner;
  std::string instance;
  uint64_t deadline = 0;  // milliseconds of CLOCK_BOOTTIME
};

struct BusTimeouts {
  std::chrono::microseconds logind = std::chrono::seconds(2);
  std::chrono::microseconds polkit = std::chrono::seconds(120);
};

inline constexpr std::string_view kTunOpenAction = "com.corvanta.tun.open";

// Fits identity::SessionLookup.
NativeResult<SessionInfo> logind_session(uint32_t pid, uint32_t uid);
NativeResult<SessionInfo> logind_session(uint32_t pid, uint32_t uid, const BusTimeouts& timeouts);
// The session lookup that process re-checks use.
identity::SessionLookup logind_session_lookup(BusTimeouts timeouts = {});
NativeResult<uint64_t> polkit_check(const ProcessSubject& subject, const BusTimeouts& timeouts = {});
NativeResult<AuthorizedOpen> authorize_open(const ProcessSubject& subject, std::string instance, uint64_t now,
                                            const BusTimeouts& timeouts = {});

// Milliseconds of CLOCK_BOOTTIME, or the largest value when unreadable.
uint64_t boottime_ms();
// seconds * 1000 + nanoseconds / 1e6, saturating.
uint64_t milliseconds_from(uint64_t seconds, uint64_t nanoseconds);
// now + 10 000 ms, saturating.
uint64_t authorization_deadline(uint64_t now);

// The unified-hierarchy cgroup path of a /proc/<pid>/cgroup text when it
// places the process under the service manager of `uid`.
std::optional<std::string> user_manager_cgroup(std::string_view cgroup_text, uint32_t uid);

}  // namespace corvanta::helper::broker
