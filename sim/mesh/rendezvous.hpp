#pragma once
// Two simulators that share the directory named by CORVANTA_SIM_RENDEZVOUS
// meet there: an open invite leaves its offer under the link's key, a `mesh
// join` of that link asks to join beside it, and the inviter answers with the
// mesh the joiner becomes a member of, or a denial. One file per step,
// each written private and atomically.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "sim/mesh/membership.hpp"

namespace corvanta::sim {

// The directory, when the variable names an absolute one.
std::optional<std::string> rendezvous_dir();

struct JoinRequest {
  std::string peer_id;
  std::string name;
};

struct JoinAnswer {
  bool approved = false;
  Membership membership;  // when approved
};

// Inviter: offers the link's invite, then reads a joiner's request.
Expected<void, std::string> offer_invite(const std::string& dir, std::string_view link);
std::optional<JoinRequest> take_join_request(const std::string& dir, std::string_view link);
Expected<void, std::string> answer_join(const std::string& dir, std::string_view link, const JoinAnswer& answer);
void withdraw_invite(const std::string& dir, std::string_view link);

// Joiner: true when another simulator offers this link's invite.
bool invite_offered(const std::string& dir, std::string_view link);
Expected<void, std::string> request_join(const std::string& dir, std::string_view link, const JoinRequest& request);
// Waits for the inviter's answer; none when `limit` passes first.
std::optional<JoinAnswer> await_join_answer(const std::string& dir, std::string_view link,
                                            std::chrono::milliseconds limit);

}  // namespace corvanta::sim
