#pragma once
// Readers of /proc text: bounded file reads and the parsers of "stat",
// "status", the boot id and the cgroup file. Pure functions where possible so
// that unusual contents can be tested without a process that has them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::identity {

using protocol::BootId;
using protocol::HelperError;

// Reads `name` below the directory descriptor: at most `limit` bytes of UTF-8.
// Any failure is StaleProcess.
Expected<std::string, HelperError> read_proc_file(int directory, const char* name, size_t limit);

struct ProcStat {
  uint64_t start_ticks = 0;  // field 22
  uint32_t parent_pid = 0;   // field 4
};

// Fields are counted after the last ") ", so a command name holding
// parentheses and spaces cannot shift them. Failure is StaleProcess.
Expected<ProcStat, HelperError> parse_proc_stat(std::string_view text);

// The uid and capability lines of "status": all four uids equal to `uid`
// (PrivilegedProcess otherwise, InvalidSubject without a "Uid:" line) and
// CapEff, CapPrm and CapAmb present and zero (PrivilegedProcess otherwise).
Expected<void, HelperError> check_status_text(std::string_view status, uint32_t uid);

// 32 hexadecimal digits in either case, hyphens and surrounding white space
// ignored. Failure is StaleProcess.
Expected<BootId, HelperError> parse_boot_id(std::string_view text);
Expected<BootId, HelperError> read_boot_id();

// Whether the only unified-hierarchy line ("0::") of a cgroup file places the
// process below the service manager of `uid`:
// "/user.slice/user-<uid>.slice/user@<uid>.service/...", without "/../".
bool cgroup_under_user_manager(std::string_view cgroup_text, uint32_t uid);

// A decimal number with an optional leading "+", within the type's range.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace corvanta::helper::identity
