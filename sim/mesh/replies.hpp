#pragma once
// Control protocol requests as the stand-in daemon reads them, and every reply
// line it writes. Built from its own JSON so that it checks the client's
// protocol code rather than sharing it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/desktop/desktop_host.hpp"
#include "sim/mesh/mesh_state.hpp"

namespace corvanta::sim {

struct InviteRequest {
  std::uint64_t ttl_secs = 0;
  bool require_approval = false;
};

// What the server must do beyond writing the reply.
struct RequestOutcome {
  std::string method;  // empty when the line did not hold a request
  bool shutdown = false;
  std::optional<InviteRequest> invite;   // the connection turns into an invite conversation
  std::optional<bool> decision;          // an invite_decision's "approve"
  std::optional<desktop::OpenRequest> desktop;  // the connection turns into a desktop stream
};

// The method of a request line, or empty when the line is no request object.
std::string request_method(std::string_view line);

// Answers one request line. `hello_done` tells whether the connection has
// completed its handshake; requests before it are refused. An invite returns
// no reply line (the conversation writes its own).
std::string answer_request(MeshState& state, std::string_view line, bool hello_done, RequestOutcome& outcome);

std::string error_line(std::string_view message, std::optional<std::int64_t> code = std::nullopt);
std::string ok_line(std::string_view message);

// Lines of an invite conversation.
std::string invite_uri(const MeshState& state);
std::string invite_ready_line(std::string_view uri, std::uint64_t expires_secs);
std::string invite_step_line(std::string_view step);
std::string invite_device_line(std::string_view step, std::string_view peer_id, std::string_view display_name);
std::string invite_decided_line(bool approved);
std::string invite_role_line(std::string_view peer_id, std::string_view role, bool ok, std::string_view message);
std::string invite_ended_line(std::string_view reason);

// A fresh peer id for a simulated device that uses an invite.
std::string new_device_peer_id();

// Adds a device that joined through an invite as a member.
void admit_invited_device(MeshState& state, std::string_view peer_id, std::string_view display_name);

// The reply with an extra key holding invalid UTF-8, for the client's replacement rule.
std::string with_invalid_utf8(std::string_view line);

// A well-formed "ok" line of exactly `bytes` bytes including its line feed.
std::string oversize_line(std::uint64_t bytes);

}  // namespace corvanta::sim
