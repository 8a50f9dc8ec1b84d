#pragma once
// How large one reply line of the daemon may grow, line feed included. The
// peer list and the member list grow with the mesh (a mesh of 10,000 devices
// answers in megabytes); every other reply stays small, and its limit bounds
// what a confused or hostile daemon can make us hold.

#include <cstddef>
#include <string_view>

namespace corvanta::control {

inline constexpr size_t kMaxReplyBytes = 262144;
inline constexpr size_t kMaxListReplyBytes = 16 * 1024 * 1024;

// The limit of the reply to a request of this method ("list_peers", "members"...).
constexpr size_t reply_limit_for_method(std::string_view method) {
  return method == "list_peers" || method == "members" ? kMaxListReplyBytes : kMaxReplyBytes;
}

}  // namespace corvanta::control
