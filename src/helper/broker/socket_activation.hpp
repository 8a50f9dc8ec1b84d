#pragma once
// The listening socket the service manager hands over: descriptor 3, a
// listening SOCK_SEQPACKET socket on the helper's fixed path, in a directory
// and with an inode only root owns.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/io_error.hpp"

namespace corvanta::helper::broker {

inline constexpr int kListenFd = 3;

struct ListenerSpec {
  std::string directory = "/run/corvanta-tun";
  std::string socket_path = "/run/corvanta-tun/helper.sock";
  uint32_t owner = 0;
};

// An unsigned 32-bit decimal with an optional leading "+"; nothing else.
std::optional<uint32_t> parse_listen_pid(std::string_view text);

// Root, LISTEN_PID naming this process, LISTEN_FDS exactly "1". Absent
// variables are null.
bool activation_environment_valid(uid_t euid, pid_t pid, const char* listen_pid, const char* listen_fds);

IoResult<void> validate_listener(int fd, const ListenerSpec& spec = {});

// Checks the environment and descriptor 3 and marks it close-on-exec.
IoResult<int> activate_listener();

}  // namespace corvanta::helper::broker
