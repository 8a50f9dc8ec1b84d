#pragma once
// Every message this application sends to a mesh daemon, and its exact JSON line.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/base/secret.hpp"
#include "core/rules/access_level.hpp"

namespace corvanta::control {

namespace request {
struct Hello {};
struct ListPeers {};
struct Status {};
struct Invite {
  uint64_t ttl_secs = 0;
  bool require_approval = false;
};
struct Access {};
struct SetAccess {
  std::map<std::string, AccessLevel> access;  // category key to level
};
struct InviteDecision {
  bool approve = false;
};
struct Shutdown {};
struct ForgetPeer {
  std::string peer_id;
};
struct Desktop {
  std::string peer_id;
  std::string pairing;
};
struct DesktopAudio {
  std::string pairing;
};
struct Members {};
struct MemberAdd {
  std::string pubkey;
  std::string name;
};
struct MemberRemovePreview {
  std::string peer_id;
};
struct MemberRemove {
  std::vector<std::string> peer_ids;
};
struct MemberRole {
  std::string peer_id;
  bool admin = false;
};
// The rendezvous requests carry the mesh password; it is wiped when the
// request is released.
struct RendezvousCheck {
  std::string url;
  SecretString password;
};
struct RendezvousMigrate {
  std::string url;
  SecretString password;
};
struct RendezvousSet {
  std::string url;
  SecretString password;
};
}  // namespace request

using ControlRequest =
    std::variant<request::Hello, request::ListPeers, request::Status, request::Invite, request::Access,
                 request::SetAccess, request::InviteDecision, request::Shutdown, request::ForgetPeer,
                 request::Desktop, request::DesktopAudio, request::Members, request::MemberAdd,
                 request::MemberRemovePreview, request::MemberRemove, request::MemberRole,
                 request::RendezvousCheck, request::RendezvousMigrate, request::RendezvousSet>;

// Compact JSON with keys sorted, without the line feed that ends it on the wire.
std::string encode_control_request(const ControlRequest& request);

// The polls of a refresh (`status`, `list_peers`, `members`): the requests that
// may share one connection.
bool is_poll(const ControlRequest& request);

// The largest reply line the request may get, line feed included.
size_t reply_limit(const ControlRequest& request);

}  // namespace corvanta::control
